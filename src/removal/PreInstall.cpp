// Takes an earlier installation off the system before new files are copied.
#include "removal/PreInstall.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"

#include <wx/dir.h>
#include <wx/filefn.h>

namespace
{

// Stops the driver of an earlier installation: through the running service manager while the
// unit is active, so that it is inactive afterwards, else with the start script itself (a
// unit the service manager never started, an init script). Results ignored here.
void StopDriver(const wxString& installDir, Log& log)
{
    if (wxFileExists(SystemdUnitPath) && ServiceManagerRunning() &&
        RunCommand(SystemctlIsActive, log) == 0)
    {
        RunCommand(SystemctlStop, log);
    }
    else if (wxFileExists(installDir + StartScriptName))
    {
        RunCommand(installDir + StartScriptName + StopArgument, log);
    }
}

// Stops the driver of an earlier installation and takes back its start-up registration.
void Unregister(const wxString& installDir, Log& log)
{
    StopDriver(installDir, log);
    if (wxFileExists(SystemdUnitPath))
    {
        RunCommand(SystemctlDisable, log); // the unit file stays
        // No failed unit of ours stays behind; a unit that is not failed may be unloaded by now,
        // which reset-failed would refuse.
        if (ServiceManagerRunning() && RunCommand(SystemctlIsFailed, log) == 0)
        {
            RunCommand(SystemctlResetFailed, log);
        }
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
void RestoreBackups(const wxString& installDir, Log& log)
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
    RemoveTree(backupDir, log);
}

// The installation's library links that no backup replaced: they would point into nothing once
// the installation is gone. A link elsewhere, or the system's own file, stays.
void RemoveLibraryLinks(const wxString& installDir)
{
    for (const char* libDir : {SystemLib32Dir, SystemLib64Dir, SystemLibDir})
    {
        for (const LibraryLink& link : CapiLibraryLinks)
        {
            RemoveLinkInto(libDir + wxString(link.name), installDir);
        }
    }
}

// The driver's sources registered with DKMS by any earlier installation, and the kernel hooks.
void RemoveKernelUpdates(const wxString& installDir, Log& log)
{
    wxArrayString sourceDirs;
    wxDir parent(DkmsSourceParent);
    wxString name;
    for (bool more  = parent.IsOpened() && parent.GetFirst(&name, DkmsSourcePattern, wxDIR_DIRS);
         more; more = parent.GetNext(&name))
    {
        sourceDirs.Add(name);
    }
    const bool dkms = ProgramInPath(DkmsProgram);
    for (const wxString& dir : sourceDirs)
    {
        if (dkms)
        {
            const wxString version = dir.Mid(wxString(DkmsSourcePattern).length() - 1);
            RunCommand(DkmsRemove + wxString(DkmsModuleName) + "/" + version + DkmsAllKernels,
                       log); // also when it was never added: exit status ignored
        }
        RemoveTree(wxString(DkmsSourceParent) + "/" + dir, log);
    }
    RemoveIfExists(KernelHookDirs[0] + wxString(KernelHookName));
    const wxString headerHook = KernelHookDirs[1] + wxString(KernelHookName);
    if (EntryExists(headerHook))
    {
        RemoveIfExists(headerHook);
        // The installation makes the headers' hook directory where it was missing.
        RemoveEmptyDirectory(KernelHookDirs[1]);
    }
    RemoveTree(installDir + KernelsDirName, log);
}

// Build output, tool links and udev rules of an earlier installation.
void RemoveLeftovers(const wxString& installDir, Log& log)
{
    RemoveIfExists(installDir + LibCapiLinkName);
    RemoveTree(installDir + DriverDirName, log);
    RemoveTree(installDir + BuildDirName, log);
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
        ReloadUdevRules(log); // exit status ignored
    }
}

} // namespace

bool RemovePreviousInstallation(const wxString& installDir, Log& log)
{
    WriteLogLine(log, "PreInstall started");
    Unregister(installDir, log);
    RestoreBackups(installDir, log);
    RemoveLibraryLinks(installDir);
    RemoveLeftovers(installDir, log);
    RemoveKernelUpdates(installDir, log);
    WriteLogLine(log, "PreInstall finished");
    return true;
}
