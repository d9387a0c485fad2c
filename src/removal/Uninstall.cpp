// Takes the whole installation off the system: integration first, then the files.
#include "removal/Uninstall.h"

#include "host/Files.h"
#include "host/SystemPaths.h"
#include "removal/PreInstall.h"

bool Uninstall(const wxString& installDir, const RecordedDkms& dkms, Log& log)
{
    RemoveIfExists(installDir + "/" + OemInfoFileName);
    const bool removed = RemovePreviousInstallation(installDir, dkms, wxString(), log);
    return DkmsLeftoversGone(dkms, log) && removed;
}

bool RemoveInstallDir(const wxString& installDir, Log& log)
{
    RemoveTree(installDir, log);
    if (EntryExists(installDir)) // a read-only file system or immutable files
    {
        WriteLogLine(log, "Couldn't remove %s", installDir);
        return false;
    }
    return true;
}

void RemoveSettingsFile()
{
    RemoveIfExists(SettingsFilePath);
}
