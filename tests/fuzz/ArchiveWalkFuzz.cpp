// Fuzz target: the payload archive walk (required space, then the copy) over any bytes.
#include "../payload/ArchiveWalkHarness.h"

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
    static ArchiveWalkHarness harness;
    const WalkResult result = harness.Walk(data, size);
    if (!result.stayedInside || result.size < 0)
    {
        abort(); // a write outside the target directories, or a size below zero
    }
    return 0;
}
