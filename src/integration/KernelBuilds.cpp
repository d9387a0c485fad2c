// The driver for every installed kernel, not only the running one: where it follows kernel
// updates, an installation builds it for the other kernels too, the way updates would.
#include "integration/KernelBuilds.h"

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

// DKMS builds and installs the added sources for release; the record notes the module.
bool InstallWithDkms(const IntegrationPlan& plan, const wxString& release, Log& log)
{
    const wxString modules =
        wxString::Format(DkmsModuleDirPattern, release) + "/" + DkmsModuleFiles;
    const wxString command =
        DkmsInstall + DkmsModuleVersion(plan.PackageVersion) + DkmsKernelOption + release;
    return RunCommandMaking(command, modules, log) == 0;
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

// What the kernel hooks do for a new kernel: the kept sources built in a directory of release,
// whose Makefile copies the module into its driver directory; signed there with key, if any.
bool BuildInHookLayout(const IntegrationPlan& plan, const SigningKey& key, KernelOutcome& kernel,
                       Log& log)
{
    const wxString& release = kernel.Release;
    const wxString kernels  = plan.InstallDir + KernelsDirName;
    const wxString dir      = kernels + "/" + release;
    const wxString build    = dir + BuildDirName;
    RemoveTree(dir, log); // a build left by a hook since the installation began
    MakeDirectories(dir + DriverDirName);
    MakeDirectories(build);
    if (!CopyFiles(kernels + KernelsSourceName, build, log))
    {
        return false;
    }
    const wxString tree = KernelModulesDir + release + KernelBuildTail;
    const bool made     = RunCommand(wxString::Format(KernelMakeCommand, build, tree), log) == 0;
    // Before the modules are noted: the record keeps the signed module's digest.
    kernel.Signed = made && !key.Key.empty() &&
                    SignModule(dir + DriverDirName + DriverModuleFileName, release, key, log);
    for (const BuiltFiles& modules : BuiltModules)
    {
        NoteBuiltFiles(dir + modules.dirName, modules.pattern);
    }
    return made && (key.Key.empty() || kernel.Signed);
}

bool BuildFor(const IntegrationPlan& plan, KernelUpdates updates, const SigningKey& key,
              KernelOutcome& kernel, Log& log)
{
    switch (updates)
    {
    case KernelUpdates::Dkms: // DKMS signs its modules itself, with its own key
        return InstallWithDkms(plan, kernel.Release, log);
    case KernelUpdates::Hooks:
        return BuildInHookLayout(plan, key, kernel, log);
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
                                                const SigningKey& key, Log& log)
{
    if (updates == KernelUpdates::None)
    {
        return {};
    }
    std::vector<KernelOutcome> kernels =
        OtherKernels(KernelModulesDir, plan.KernelRelease, DriverSeries(plan.KernelSeries));
    for (KernelOutcome& kernel : kernels)
    {
        if (kernel.Build == KernelBuild::Built && !BuildFor(plan, updates, key, kernel, log))
        {
            kernel.Build = KernelBuild::BuildFailed;
        }
        LogKernelOutcome(kernel, log);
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
        return;
    case KernelBuild::OutsideSeries:
        WriteLogLine(log, "kernel %s: driver not built, not one of the driver's series",
                     outcome.Release);
        return;
    case KernelBuild::BuildFailed:
        WriteLogLine(log, "kernel %s: driver build failed", outcome.Release);
        return;
    }
}
