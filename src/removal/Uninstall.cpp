// Takes the whole installation off the system: integration first, then the files.
#include "app/SystemPaths.h"
#include "flow/Installer.h"
#include "removal/RemovalHelpers.h"

bool Installer::Uninstall()
{
    RemoveIfExists(InstallDir + InstalledOemInfoName);
    return PreInstall();
}

bool Installer::RemoveInstallDir()
{
    RemoveTree(InstallDir);
    RemoveIfExists(SettingsFilePath);
    return true;
}
