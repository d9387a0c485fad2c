// Builds the kernel driver in the installation's build directory with the system's make.
#include "integration/DriverBuild.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "integration/DriverStart.h"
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

// The first start as it went; the log says why when the driver does not run.
DriverStart JudgedStart(const CommandRun& run, const wxString& certificate, Log& log)
{
    const DriverStart start =
        JudgeFirstStart(run, DriverModuleLoaded(ProcModulesPath), certificate);
    if (start.Cause != StartCause::None)
    {
        WriteLogLine(log, "the driver did not start: %s", StartCauseWord(start.Cause));
    }
    else if (run.Status != 0)
    {
        WriteLogLine(log, "the driver was loaded already; it counts as started");
    }
    return start;
}

// Registers and starts the driver; false when no start-up mechanism could take it.
bool RegisterAndStart(const IntegrationPlan& plan, const wxString& certificate,
                      DriverStart& firstStart, Log& log)
{
    CommandRun run;
    if (!ServiceRegistration(plan.InstallDir, run, log))
    {
        return false;
    }
    firstStart = JudgedStart(run, certificate, log);
    return true;
}

// Runs make in the build directory; after a good build has the driver follow kernel updates,
// registers and starts it. False when a step fails, registration included.
bool BuildInBuildDir(const IntegrationPlan& plan, KernelUpdates updates, DriverStart& firstStart,
                     Log& log)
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
    if (!built)
    {
        DropDriverSources(plan, updates, log);
        return false;
    }
    const bool following = kept && FollowKernelUpdates(plan, updates, log);
    // A driver that no start-up mechanism could take is not installed, whatever the build did.
    return (!plan.RegisterService || RegisterAndStart(plan, wxString(), firstStart, log)) &&
           following;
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
                 DriverStart& firstStart, Log& log)
{
    const wxString startDir = wxGetCwd();
    const wxString makefile = plan.InstallDir + BuildDirName + MakefileName;
    bool result =
        WriteScript(makefile, MakefileTemplateFor(plan.KernelRelease), plan.InstallDir, log) &&
        earlier;
    CopyBootHeaders(plan.KernelRelease);
    result = BuildInBuildDir(plan, updates, firstStart, log) && result;
    if (!wxSetWorkingDirectory(startDir))
    {
        WriteLogLine(log, "couldn't cd to %s", startDir);
    }
    return result;
}
