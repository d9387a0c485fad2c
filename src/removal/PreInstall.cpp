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

// The VERSION of a tree /usr/src/varnox-VERSION; empty for any other path.
wxString VersionOf(const wxString& tree)
{
    const wxString prefix = DkmsSourceDirPrefix;
    const wxString rest   = tree.StartsWith(prefix) ? tree.Mid(prefix.length()) : wxString();
    return rest.Contains("/") ? wxString() : rest;
}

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

// The trees in /usr/src that are the installation's by their look alone, for an installation
// without a record: named varnox-VERSION with a plain version, with our dkms.conf. Every other
// one (an administrator's varnox-notes, say) is left, and logged.
wxArrayString DkmsTreesByMarker(Log& log)
{
    wxArrayString trees;
    wxDir parent(DkmsSourceParent);
    wxString name;
    for (bool more  = parent.IsOpened() && parent.GetFirst(&name, DkmsSourcePattern, wxDIR_DIRS);
         more; more = parent.GetNext(&name))
    {
        const wxString tree = wxString(DkmsSourceParent) + "/" + name;
        if (IsDkmsVersion(VersionOf(tree)) && FirstLineIs(tree + DkmsConfName, DkmsConfMarker))
        {
            trees.Add(tree);
        }
        else
        {
            WriteLogLine(log, "left %s: not the installation's DKMS sources", tree);
        }
    }
    return trees;
}

// Takes one DKMS source tree back: its registration (also when it was never added: the exit
// status is ignored), then the tree.
void RemoveDkmsTree(const wxString& tree, bool dkms, Log& log)
{
    const wxString version = VersionOf(tree);
    if (!IsDkmsVersion(version))
    {
        WriteLogLine(log, "left %s: not the installation's DKMS sources", tree);
        return;
    }
    if (dkms)
    {
        RunCommand(DkmsRemove + wxString(DkmsModuleName) + "/" + version + DkmsAllKernels, log);
    }
    RemoveTree(tree, log);
}

// The release in a module path /lib/modules/RELEASE/updates/dkms/NAME; empty for another path.
wxString ModuleRelease(const wxString& path)
{
    const wxString modules = wxString::Format(DkmsModuleDirPattern, "*") + "/*";
    if (!path.Matches(modules))
    {
        return wxString();
    }
    const wxString release = path.Mid(wxString(KernelModulesDir).length()).BeforeFirst('/');
    return IsKernelRelease(release) ? release : wxString();
}

// The DKMS state of one version of the module, /var/lib/dkms/varnox/VERSION, from its source
// link's path; empty for another path.
wxString StateDirOf(const wxString& link)
{
    wxString rest;
    if (!link.StartsWith(wxString(DkmsModuleStateDir) + "/", &rest))
    {
        return wxString();
    }
    const wxString version = rest.BeforeFirst('/');
    if (!IsDkmsVersion(version) || link != wxString::Format(DkmsSourceLinkPattern, version))
    {
        return wxString();
    }
    return wxString(DkmsModuleStateDir) + "/" + version;
}

// Where dkms is gone, takes what it made for the module off by hand: the modules it installed
// (then depmod for each kernel that is still there) and its state of the module's versions.
void RemoveDkmsMadeByHand(const RecordedDkms& dkms, Log& log)
{
    wxArrayString releases;
    for (const std::string& made : dkms.made)
    {
        const wxString path = wxString::FromUTF8(made);
        if (!ModuleRelease(path).empty() && EntryExists(path))
        {
            RemoveIfExists(path);
            WriteLogLine(log, "dkms is gone: removed %s", path);
            if (releases.Index(ModuleRelease(path)) == wxNOT_FOUND)
            {
                releases.Add(ModuleRelease(path));
            }
        }
        else if (!StateDirOf(path).empty() && EntryExists(StateDirOf(path)))
        {
            RemoveTree(StateDirOf(path), log);
            RemoveEmptyDirectory(StateDirOf(path).BeforeLast('/'));
            WriteLogLine(log, "dkms is gone: removed %s", StateDirOf(path));
        }
    }
    for (const wxString& release : releases)
    {
        if (wxDirExists(KernelModulesDir + release) && ProgramInPath(DepmodProgram))
        {
            RunCommand(DepmodAll + release, log); // the exit status shows in the log
        }
    }
}

// Keeps one earlier DKMS registration for the other kernels: only the running kernel's module
// goes, which the new installation builds first; the record names the rest again.
void KeepDkmsTree(const wxString& tree, const wxString& runningKernel, Log& log)
{
    const wxString version = VersionOf(tree);
    RunCommand(DkmsRemove + wxString(DkmsModuleName) + "/" + version + DkmsKernelOption +
                   runningKernel,
               log);    // not installed there: dkms says so, and nothing changes
    KeepRecorded(tree); // its source link is among what dkms made
}

// The earlier DKMS registration: taken back, or for a re-install kept for the other kernels.
void RemoveDkmsRegistration(const RecordedDkms& recorded, const wxString& runningKernel, Log& log)
{
    const bool dkms = ProgramInPath(DkmsProgram);
    // Only a record tells what stays: without one, everything goes as it always did.
    const bool keep = dkms && recorded.trees && !runningKernel.empty();
    for (const wxString& tree : recorded.trees ? *recorded.trees : DkmsTreesByMarker(log))
    {
        if (keep && IsDkmsVersion(VersionOf(tree)))
        {
            KeepDkmsTree(tree, runningKernel, log);
        }
        else
        {
            RemoveDkmsTree(tree, dkms, log);
        }
    }
    if (!dkms)
    {
        RemoveDkmsMadeByHand(recorded, log);
    }
    for (const std::string& made : keep ? recorded.made : std::vector<std::string>())
    {
        const wxString path = wxString::FromUTF8(made);
        if (ModuleRelease(path) != runningKernel)
        {
            KeepRecorded(path);
        }
    }
}

// A build a killed run held aside while it built that kernel's anew goes back to its place.
void PutBackHeldBuilds(const wxString& kernels, Log& log)
{
    const wxString held = kernels + KernelsHeldName;
    wxDir listing(held);
    wxString name;
    for (bool more = IsRealDirectory(held) && listing.IsOpened() &&
                     listing.GetFirst(&name, wxEmptyString, wxDIR_DIRS);
         more; more = listing.GetNext(&name))
    {
        RemoveTree(kernels + "/" + name, log);
        MoveEntry(held + "/" + name, kernels + "/" + name);
    }
    RemoveTree(held, log);
}

// The hooks' builds. A re-install keeps those of the other installed kernels, noted again in the
// record, so that none loses its driver before the new installation has built it anew.
void RemoveKernelBuilds(const wxString& installDir, const wxString& runningKernel, Log& log)
{
    const wxString kernels = installDir + KernelsDirName;
    if (runningKernel.empty() || !IsRealDirectory(kernels))
    {
        RemoveTree(kernels, log);
        return;
    }
    PutBackHeldBuilds(kernels, log);
    wxArrayString names;
    wxDir listing(kernels);
    wxString name;
    for (bool more =
             listing.IsOpened() &&
             listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
         more; more = listing.GetNext(&name))
    {
        names.Add(name);
    }
    for (const wxString& entry : names)
    {
        const wxString path = kernels + "/" + entry;
        const bool kept     = "/" + entry != KernelsSourceName && entry != runningKernel &&
                          IsKernelRelease(entry) && IsRealDirectory(path) &&
                          wxDirExists(KernelModulesDir + entry);
        if (kept)
        {
            KeepRecorded(path);
            WriteLogLine(log, "kept %s until the driver is built anew for kernel %s", path, entry);
        }
        else if (IsRealDirectory(path))
        {
            RemoveTree(path, log);
        }
        else
        {
            RemoveIfExists(path);
        }
    }
}

// The driver's sources registered with DKMS by the earlier installation, and the kernel hooks.
void RemoveKernelUpdates(const wxString& installDir, const RecordedDkms& recorded,
                         const wxString& runningKernel, Log& log)
{
    RemoveDkmsRegistration(recorded, runningKernel, log);
    RemoveIfExists(KernelHookDirs[0] + wxString(KernelHookName));
    const wxString headerHook = KernelHookDirs[1] + wxString(KernelHookName);
    if (EntryExists(headerHook))
    {
        RemoveIfExists(headerHook);
        // The installation makes the headers' hook directory where it was missing.
        RemoveEmptyDirectory(KernelHookDirs[1]);
    }
    RemoveKernelBuilds(installDir, runningKernel, log);
    RemoveIfExists(KernelHookLogPath);
    RemoveEmptyDirectory(KernelHookLogDir);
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

RecordedDkms DkmsRecorded(const std::map<std::string, ChangeNote>& fold)
{
    RecordedDkms recorded;
    recorded.trees = wxArrayString();
    for (const auto& [path, change] : fold)
    {
        const wxString tree = wxString::FromUTF8(path);
        if (change.kind == NoteKind::Directory && !VersionOf(tree).empty())
        {
            recorded.trees->Add(tree);
        }
        if (change.by.rfind(DkmsProgram + std::string(" "), 0) == 0)
        {
            recorded.made.push_back(path);
        }
    }
    return recorded;
}

bool DkmsLeftoversGone(const RecordedDkms& dkms, Log& log)
{
    if (ProgramInPath(DkmsProgram))
    {
        return true; // dkms remove took them, or says in the log why not
    }
    bool gone = true;
    for (const std::string& made : dkms.made)
    {
        const wxString path = wxString::FromUTF8(made);
        const wxString left = ModuleRelease(path).empty() ? StateDirOf(path) : path;
        if (!left.empty() && EntryExists(left))
        {
            WriteLogLine(log, "Couldn't remove %s", left);
            gone = false;
        }
    }
    return gone;
}

wxArrayString DkmsVersionsKept(const RecordedDkms& dkms)
{
    wxArrayString versions;
    for (const wxString& tree : dkms.trees ? *dkms.trees : wxArrayString())
    {
        if (IsDkmsVersion(VersionOf(tree)) && wxDirExists(tree))
        {
            versions.Add(VersionOf(tree));
        }
    }
    return versions;
}

bool RemovePreviousInstallation(const wxString& installDir, const RecordedDkms& dkms,
                                const wxString& runningKernel, Log& log)
{
    WriteLogLine(log, "PreInstall started");
    Unregister(installDir, log);
    RestoreBackups(installDir, log);
    RemoveLibraryLinks(installDir);
    RemoveLeftovers(installDir, log);
    RemoveKernelUpdates(installDir, dkms, runningKernel, log);
    WriteLogLine(log, "PreInstall finished");
    return true;
}
