// Process entry: hands the command line to the wxWidgets console entry for SetupApp.
#include "app/SetupApp.h"

wxIMPLEMENT_APP_NO_MAIN(SetupApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
