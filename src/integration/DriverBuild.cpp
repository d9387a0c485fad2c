// Builds the kernel driver in the installation's build directory with the system's make.
#include "integration/DriverBuild.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"
#include "integration/KernelBuilds.h"
#include "integration/KernelUpdates.h"
#include "integration/ServiceRegistration.h"

#include <wx/filefn.h>

namespace
{

// Puts the distribution's configuration and version headers into the kernel build tree.
void CopyBootHeaders(const wxString& kernelRelease)
{
    const wxString includeDir = KernelModulesDir + kernelRelease + KernelIncludeTail;
    CopyIfExists(BootAutoconfHeader, includeDir + AutoconfHeaderName);
    CopyIfExists(BootVersionHeader, includeDir + VersionHeaderName);
}

// Names the kernel the module in driverDir was built for, which the start script compares with
// the running one. False, and logged, when it cannot be written.
bool NoteDriverRelease(const wxString& driverDir, const wxString& kernelRelease, Log& log)
{
    const wxString path = driverDir + DriverReleaseName;
    if (WriteTextLines(path, wxArrayString(1, &kernelRelease), DataFileMode) != FileWrite::Written)
    {
        WriteLogLine(log, "couldn't write %s", path);
        return false;
    }
    return true;
}

// Runs make in the build directory; after a good build has the driver follow kernel updates,
// registers and starts it, then builds it for the other kernels. False when a step fails,
// registration included; a build for another kernel only tells its outcome.
bool BuildInBuildDir(const IntegrationPlan& plan, KernelUpdates updates,
                     std::vector<KernelOutcome>& kernels, Log& log)
{
    const wxString driverDir = plan.InstallDir + DriverDirName;
    const wxString buildDir  = plan.InstallDir + BuildDirName;
    if (!MakeDir(driverDir))
    {
        WriteLogLine(log, "couldn't mkdir %s", driverDir);
        return false;
    }
    if (!wxSetWorkingDirectory(buildDir))
    {
        WriteLogLine(log, "couldn't cd to %s", buildDir);
        return false;
    }
    const bool kept  = KeepDriverSources(plan, updates, log);
    const bool built = RunCommand(MakeCommand, log) == 0; // the runner logs command and output
    for (const BuiltFiles& modules : BuiltModules)
    {
        NoteBuiltFiles(plan.InstallDir + modules.dirName, modules.pattern);
    }
    kernels.push_back({plan.KernelRelease, built ? KernelBuild::Built : KernelBuild::BuildFailed});
    LogKernelOutcome(kernels.back(), log);
    if (!built)
    {
        DropDriverSources(plan, updates, log);
        return false;
    }
    if (!NoteDriverRelease(driverDir, plan.KernelRelease, log))
    {
        return false;
    }
    const bool following = kept && FollowKernelUpdates(plan, updates, log);
    // A driver that no start-up mechanism could take is not installed, whatever the build did.
    const bool registered = !plan.RegisterService || ServiceRegistration(plan.InstallDir, log);
    if (following) // the running kernel's driver is started before the others are built
    {
        const std::vector<KernelOutcome> others = BuildForOtherKernels(plan, updates, log);
        kernels.insert(kernels.end(), others.begin(), others.end());
    }
    return registered && following;
}

} // namespace

ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease)
{
    if (kernelRelease.Matches(Kernel24Releases))
    {
        return Makefile24Template;
    }
    for (const char* series : BuiltInKernelSeries)
    {
        if (kernelRelease.Matches(series))
        {
            return KbuildMakefileTemplate;
        }
    }
    return ModernKbuildMakefileTemplate;
}

bool DriverBuild(const IntegrationPlan& plan, KernelUpdates updates, bool earlier,
                 std::vector<KernelOutcome>& kernels, Log& log)
{
    const wxString startDir = wxGetCwd();
    const wxString makefile = plan.InstallDir + BuildDirName + MakefileName;
    bool result =
        WriteScript(makefile, MakefileTemplateFor(plan.KernelRelease), plan.InstallDir, log) &&
        earlier;
    CopyBootHeaders(plan.KernelRelease);
    result = BuildInBuildDir(plan, updates, kernels, log) && result;
    if (!wxSetWorkingDirectory(startDir))
    {
        WriteLogLine(log, "couldn't cd to %s", startDir);
    }
    return result;
}
