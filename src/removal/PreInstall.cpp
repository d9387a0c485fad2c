// Takes an earlier installation off the system before new files are copied.
#include "removal/PreInstall.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"

#include <wx/filefn.h>

namespace
{

// Stops the driver of an earlier installation and takes back its start-up registration.
void Unregister(const wxString& installDir, Log& log)
{
    if (wxFileExists(installDir + StartScriptName))
    {
        RunCommand(installDir + StartScriptName + StopArgument, log); // results ignored here
    }
    if (wxFileExists(SystemdUnitPath))
    {
        RunCommand(SystemctlDisable, log); // the unit file stays
    }
    for (const wxString& script :
         {wxString(OldRcDScriptPath), wxString(OldInitDScriptPath), wxString(RcDScriptPath),
          wxString(InitDScriptPath), installDir + StartScriptName})
    {
        RemoveIfExists(script);
    }
    RunCommand(UpdateRcRemove, log); // always, after the init script is gone
    RemoveFirstMatchingLine(InittabPath, InittabEntryPattern);
    for (const char* link : RcLinksRemoved)
    {
        RemoveIfExists(link);
    }
}

// Puts the system's own CAPI files back from the backup area and drops the area.
void RestoreBackups(const wxString& installDir)
{
    const wxString backupDir = installDir + BackupDirName;
    if (!wxDirExists(backupDir))
    {
        return;
    }
    RestoreBackup(backupDir, SystemLibDir, CapiLibraryPattern);
    RestoreBackup(backupDir, SystemIncludeDir, CapiHeaderPattern);
    RestoreBackup(backupDir + BackupLibName, SystemLibDir, CapiLibraryPattern);
    RestoreBackup(backupDir + BackupLib32Name, SystemLib32Dir, CapiLibraryPattern);
    RestoreBackup(backupDir + BackupLib64Name, SystemLib64Dir, CapiLibraryPattern);
    RestoreBackup(backupDir + BackupIncludeName, SystemIncludeDir, CapiHeaderPattern);
    RemoveTree(backupDir);
}

// Build output, tool links and udev rules of an earlier installation.
void RemoveLeftovers(const wxString& installDir, Log& log)
{
    RemoveIfExists(installDir + LibCapiLinkName);
    RemoveTree(installDir + DriverDirName);
    RemoveTree(installDir + BuildDirName);
    for (const char* dir : {UsrLocalBinDir, UsrBinDir})
    {
        for (const char* tool : ToolNames)
        {
            RemoveIfExists(wxString(dir) + "/" + tool);
        }
    }
    if (wxFileExists(UdevRulesPath))
    {
        RemoveIfExists(UdevRulesPath);
        RunCommand(UdevReload, log); // exit status ignored
    }
}

} // namespace

bool RemovePreviousInstallation(const wxString& installDir, Log& log)
{
    WriteLogLine(log, "PreInstall started");
    Unregister(installDir, log);
    RestoreBackups(installDir);
    RemoveLeftovers(installDir, log);
    WriteLogLine(log, "PreInstall finished");
    return true;
}
