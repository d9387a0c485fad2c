// Takes the whole installation off the system: integration first, then the files.
#include "flow/Installer.h"
#include "host/Files.h"
#include "host/SystemPaths.h"

bool Installer::Uninstall()
{
    RemoveIfExists(InstallDir + "/" + OemInfoFileName);
    return PreInstall();
}

bool Installer::RemoveInstallDir()
{
    RemoveTree(InstallDir);
    RemoveIfExists(SettingsFilePath);
    return true;
}
