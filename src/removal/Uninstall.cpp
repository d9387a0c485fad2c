// Takes the whole installation off the system: integration first, then the files.
#include "removal/Uninstall.h"

#include "host/Files.h"
#include "host/SystemPaths.h"
#include "removal/PreInstall.h"

bool Uninstall(const wxString& installDir, Log& log)
{
    RemoveIfExists(installDir + "/" + OemInfoFileName);
    return RemovePreviousInstallation(installDir, log);
}

bool RemoveInstallDir(const wxString& installDir)
{
    RemoveTree(installDir);
    RemoveIfExists(SettingsFilePath);
    return true;
}
