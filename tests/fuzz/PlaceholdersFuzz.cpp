// Fuzz target: placeholder expansion over any text and any branding values.
#include "../branding/PlaceholdersHarness.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    wxApp::SetInstance(new wxAppConsole);
    static wxInitializer library(*argc, *argv);
    return library.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (!ExpansionKeepsItsRules(data, size))
    {
        abort();
    }
    return 0;
}
