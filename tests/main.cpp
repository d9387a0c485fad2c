// Test entry: GoogleTest first, then the library with an application object, as wxExecute needs.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer library(argc, argv);
    if (!library.IsOk())
    {
        return 2;
    }
    return RUN_ALL_TESTS();
}
