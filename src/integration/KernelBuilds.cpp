// The driver for every installed kernel, not only the running one: where it follows kernel
// updates, an installation builds it for the other kernels too, the way updates would.
#include "integration/KernelBuilds.h"

#include "host/ChangeNotes.h"
#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "integration/DriverBuild.h"

#include <wx/dir.h>
#include <wx/filefn.h>

#include <algorithm>

namespace
{

// A release goes into command lines and paths: letters, digits and ._+~- only, no "..".
bool UsableRelease(const wxString& name)
{
    if (name.empty() || name.Contains(".."))
    {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](wxUniChar c)
                       {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || wxString("._+~-").Find(c) >= 0;
                       });
}

bool InSeries(const wxString& release, const wxArrayString& series)
{
    return std::any_of(series.begin(), series.end(),
                       [&](const wxString& pattern) { return release.Matches(pattern); });
}

wxArrayString DirectoriesIn(const wxString& dir)
{
    wxArrayString names;
    wxDir listing(dir);
    wxString name;
    for (bool more = listing.IsOpened() && listing.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more;
         more      = listing.GetNext(&name))
    {
        names.Add(name);
    }
    names.Sort();
    return names;
}

bool CopyFiles(const wxString& from, const wxString& to, Log& log)
{
    wxDir listing(from);
    wxString name;
    bool copied = listing.IsOpened();
    for (bool more  = copied && listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
         more; more = listing.GetNext(&name))
    {
        if (!CopyIfExists(from + "/" + name, to + "/" + name))
        {
            WriteLogLine(log, "couldn't copy %s to %s", name, to);
            copied = false;
        }
    }
    return copied;
}

// The sources in from built for release in dir's build directory, whose Makefile copies the
// module into dir's driver directory: the hooks' layout.
bool MakeInHookLayout(const wxString& from, const wxString& dir, const wxString& release, Log& log)
{
    const wxString build = dir + BuildDirName;
    RemoveTree(dir, log); // a build left by a hook since the installation began
    MakeDirectories(dir + DriverDirName);
    MakeDirectories(build);
    if (!CopyFiles(from, build, log))
    {
        return false;
    }
    const wxString tree = KernelModulesDir + release + KernelBuildTail;
    return RunCommand(wxString::Format(KernelMakeCommand, build, tree), log) == 0;
}

// The directory of the hooks' layout with release's build, or with one held aside (held).
wxString KernelBuildDir(const IntegrationPlan& plan, const wxString& release, bool held = false)
{
    return plan.InstallDir + KernelsDirName + (held ? KernelsHeldName : "") + "/" + release;
}

// The hooks' build for one kernel into its directory, as BuildInHookLayout makes it.
bool BuildInHookDir(const IntegrationPlan& plan, const SigningKey& key, KernelOutcome& kernel,
                    Log& log)
{
    const wxString& release = kernel.Release;
    const wxString kernels  = plan.InstallDir + KernelsDirName;
    const wxString dir      = KernelBuildDir(plan, release);
    const bool made         = MakeInHookLayout(kernels + KernelsSourceName, dir, release, log);
    // Before the modules are noted: the record keeps the signed module's digest.
    kernel.Signed = made && !key.Key.empty() &&
                    SignModule(dir + DriverDirName + DriverModuleFileName, release, key, log);
    for (const BuiltFiles& modules : BuiltModules)
    {
        NoteBuiltFiles(dir + modules.dirName, modules.pattern);
    }
    return made && (key.Key.empty() || kernel.Signed);
}

wxString DkmsModulesOf(const wxString& release)
{
    return wxString::Format(DkmsModuleDirPattern, release) + "/" + DkmsModuleFiles;
}

// The earlier versions a re-install kept registered besides the new one.
wxArrayString OtherDkmsVersions(const IntegrationPlan& plan)
{
    wxArrayString versions = plan.EarlierDkmsVersions;
    if (versions.Index(plan.PackageVersion) != wxNOT_FOUND)
    {
        versions.Remove(plan.PackageVersion);
    }
    return versions;
}

// Whether a module of the driver is installed for release where DKMS puts them.
bool DkmsModuleThere(const wxString& release)
{
    const wxString dir = wxString::Format(DkmsModuleDirPattern, release);
    wxArrayString modules;
    if (wxDirExists(dir))
    {
        wxDir::GetAllFiles(dir, &modules, DkmsModuleFiles, wxDIR_FILES);
    }
    return !modules.empty();
}

// Whether the new sources build for release, tried in a directory of the installation's own:
// DKMS cannot build a version again for a kernel without taking its module off first.
bool BuildsFor(const IntegrationPlan& plan, const wxString& release, Log& log)
{
    const wxString trial = plan.InstallDir + DkmsTrialDirName;
    const bool built = MakeInHookLayout(DkmsSourceDir(plan.PackageVersion), trial, release, log);
    RemoveTree(trial, log);
    return built;
}

// DKMS builds and installs the added sources for release; the record notes the module. Where the
// re-install kept a module for release, the new one is built first: after a version change DKMS
// builds the new version, for the same version (whose module DKMS would keep as it is) a trial
// build shows that it builds; only then does the earlier module make way.
bool InstallWithDkms(const IntegrationPlan& plan, const wxString& release, Log& log)
{
    const wxString module       = DkmsModuleVersion(plan.PackageVersion);
    const wxString kernel       = DkmsKernelOption + release;
    const wxArrayString earlier = OtherDkmsVersions(plan);
    if (!earlier.empty() && RunCommand(DkmsBuild + module + kernel, log) != 0)
    {
        return false;
    }
    if (DkmsVersionKept(plan) && DkmsModuleThere(release))
    {
        if (!BuildsFor(plan, release, log))
        {
            return false;
        }
        RunCommand(DkmsRemove + module + kernel, log);
    }
    for (const wxString& version : earlier)
    {
        RunCommand(DkmsRemove + DkmsModuleVersion(version) + kernel, log); // where it is there
    }
    return RunCommandMaking(DkmsInstall + module + kernel, DkmsModulesOf(release), log) == 0;
}

// After the other kernels: an earlier version that no kernel keeps any more is taken back.
void RetireEarlierDkmsVersions(const IntegrationPlan& plan,
                               const std::vector<KernelOutcome>& kernels, Log& log)
{
    const bool anyKept = std::any_of(kernels.begin(), kernels.end(),
                                     [](const KernelOutcome& kernel) { return kernel.Kept; });
    for (const wxString& version : anyKept ? wxArrayString() : OtherDkmsVersions(plan))
    {
        RunCommand(DkmsRemove + DkmsModuleVersion(version) + DkmsAllKernels, log);
        const wxString link = wxString::Format(DkmsSourceLinkPattern, version);
        NoteRemoved(std::string(link.fn_str()), NoteKind::Link);
        RemoveTree(DkmsSourceDir(version), log);
    }
}

// What the kernel hooks do for a new kernel: the kept sources built in a directory of release,
// whose Makefile copies the module into its driver directory; signed there with key, if any.
// An earlier build there is held aside meanwhile: it goes back where the new one fails.
bool BuildInHookLayout(const IntegrationPlan& plan, const SigningKey& key, KernelOutcome& kernel,
                       Log& log)
{
    const wxString held = KernelBuildDir(plan, kernel.Release, true);
    const wxString dir  = KernelBuildDir(plan, kernel.Release);
    const bool holding  = IsRealDirectory(dir);
    if (holding)
    {
        RemoveTree(held, log);
        MakeDirectories(held.BeforeLast('/'));
        MoveEntry(dir, held);
    }
    const bool made = BuildInHookDir(plan, key, kernel, log);
    if (holding && made)
    {
        RemoveTree(held, log);
    }
    else if (holding)
    {
        RemoveTree(dir, log);
        kernel.Kept = MoveEntry(held, dir);
        KeepRecorded(dir);
    }
    RemoveEmptyDirectory(held.BeforeLast('/'));
    return made;
}

// Whether a build for release that this run did not make stands: the one the re-install's removal
// kept (and noted again in the record), or, with DKMS, a module of the earlier installation.
bool EarlierBuildStands(const IntegrationPlan& plan, KernelUpdates updates, const wxString& release)
{
    if (updates == KernelUpdates::Dkms)
    {
        return !plan.EarlierDkmsVersions.empty() && DkmsModuleThere(release);
    }
    return IsRealDirectory(KernelBuildDir(plan, release));
}

bool BuildFor(const IntegrationPlan& plan, KernelUpdates updates, const ModuleSigning& signing,
              KernelOutcome& kernel, Log& log)
{
    switch (updates)
    {
    case KernelUpdates::Dkms:
    {
        // DKMS's own key signs by itself; any other, our dkms.conf's steps, which fail the
        // install of a module they could not sign.
        const bool installed = InstallWithDkms(plan, kernel.Release, log);
        kernel.Signed        = installed && SignsForDkms(signing);
        return installed;
    }
    case KernelUpdates::Hooks:
        return BuildInHookLayout(plan, signing.Key, kernel, log);
    case KernelUpdates::None:
        break;
    }
    return false;
}

} // namespace

wxString HeadersPackageFor(const wxString& release)
{
    return KernelHeadersPackagePrefix + release;
}

std::vector<KernelOutcome> OtherKernels(const wxString& modulesDir, const wxString& running,
                                        const wxArrayString& series)
{
    std::vector<KernelOutcome> kernels;
    for (const wxString& release : DirectoriesIn(modulesDir))
    {
        if (release == running || !UsableRelease(release))
        {
            continue;
        }
        const KernelBuild build = !InSeries(release, series) ? KernelBuild::OutsideSeries
                                  : !wxDirExists(modulesDir + "/" + release + KernelBuildTail)
                                      ? KernelBuild::BuildTreeMissing
                                      : KernelBuild::Built;
        kernels.push_back({release, build});
    }
    return kernels;
}

std::vector<KernelOutcome> BuildForOtherKernels(const IntegrationPlan& plan, KernelUpdates updates,
                                                const ModuleSigning& signing, Log& log)
{
    if (updates == KernelUpdates::None)
    {
        return {};
    }
    std::vector<KernelOutcome> kernels =
        OtherKernels(KernelModulesDir, plan.KernelRelease, DriverSeries(plan.KernelSeries));
    for (KernelOutcome& kernel : kernels)
    {
        if (kernel.Build == KernelBuild::Built && !BuildFor(plan, updates, signing, kernel, log))
        {
            kernel.Build = KernelBuild::BuildFailed;
        }
        if (kernel.Build != KernelBuild::Built)
        {
            kernel.Kept = kernel.Kept || EarlierBuildStands(plan, updates, kernel.Release);
        }
        LogKernelOutcome(kernel, log);
    }
    if (updates == KernelUpdates::Dkms)
    {
        RetireEarlierDkmsVersions(plan, kernels, log);
    }
    return kernels;
}

void LogKernelOutcome(const KernelOutcome& outcome, Log& log)
{
    switch (outcome.Build)
    {
    case KernelBuild::Built:
        WriteLogLine(log, "kernel %s: driver built%s", outcome.Release,
                     outcome.Signed ? " and signed" : "");
        return;
    case KernelBuild::BuildTreeMissing:
        WriteLogLine(log, "kernel %s: driver not built, no build tree: install %s", outcome.Release,
                     HeadersPackageFor(outcome.Release));
        break;
    case KernelBuild::OutsideSeries:
        WriteLogLine(log, "kernel %s: driver not built, not one of the driver's series",
                     outcome.Release);
        break;
    case KernelBuild::BuildFailed:
        WriteLogLine(log, "kernel %s: driver build failed", outcome.Release);
        break;
    }
    if (outcome.Kept)
    {
        WriteLogLine(log, "kernel %s: its earlier build of the driver is kept", outcome.Release);
    }
}
