// Takes an earlier installation off the system before new files are copied.
#include "app/SystemPaths.h"
#include "branding/SetupLog.h"
#include "flow/Installer.h"
#include "integration/InittabFile.h"
#include "removal/RemovalHelpers.h"

#include <wx/filefn.h>

namespace
{

// Stops the driver of an earlier installation and takes back its start-up registration.
void Unregister(const wxString& installDir, FILE* log)
{
    if (wxFileExists(installDir + StartScriptName))
    {
        RunCommand(installDir + StartScriptStop, log); // results of these commands are ignored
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
    RestoreBackup(installDir + BackupLibDirName, SystemLibDir, CapiLibraryPattern);
    RestoreBackup(installDir + BackupLib32DirName, SystemLib32Dir, CapiLibraryPattern);
    RestoreBackup(installDir + BackupLib64DirName, SystemLib64Dir, CapiLibraryPattern);
    RestoreBackup(installDir + BackupIncludeDirName, SystemIncludeDir, CapiHeaderPattern);
    RemoveTree(backupDir);
}

// Build output, tool links and udev rules of an earlier installation.
void RemoveLeftovers(const wxString& installDir, FILE* log)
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

bool Installer::PreInstall()
{
    WriteLogLine(LogFile, "PreInstall started");
    Unregister(InstallDir, LogFile);
    RestoreBackups(InstallDir);
    RemoveLeftovers(InstallDir, LogFile);
    WriteLogLine(LogFile, "PreInstall finished");
    return true;
}
