// Kernel release and build tree, processor, GTK generation and the installation paths.
#include "app/SystemPaths.h"
#include "flow/Installer.h"

bool Installer::CheckPlatform(const wxString& oemInfoDir)
{
    // Placeholder until the platform checks exist: branding and fixed paths only.
    LoadOemInfo(oemInfoDir);
    ComponentMask     = Driver | ConsoleTools | GuiTools;
    PlatformSupported = 1;
    InstallDir        = InstallDirPath;
    TargetDirs.clear();
    for (const char* tail : {"", "", "/de", "/en", "/build"})
    {
        TargetDirs.Add(TargetDirs.empty() ? wxString() : InstallDir + tail);
    }
    return true;
}
