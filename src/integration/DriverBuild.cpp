// Builds the kernel driver in the installation's build directory with the system's make.
#include "integration/DriverBuild.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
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

// Runs make in the build directory; registers and starts the driver after a good build.
bool BuildInBuildDir(Installer& installer)
{
    const wxString driverDir = installer.InstallDir + DriverDirName;
    const wxString buildDir  = installer.InstallDir + BuildDirName;
    if (!MakeDir(driverDir))
    {
        WriteLogLine(installer.SetupLog, "couldn't mkdir %s", driverDir);
        return false;
    }
    if (!wxSetWorkingDirectory(buildDir))
    {
        WriteLogLine(installer.SetupLog, "couldn't cd to %s", buildDir);
        return false;
    }
    if (RunCommand(MakeCommand, installer.SetupLog) != 0) // the runner logs command and output
    {
        return false;
    }
    if (installer.PlatformSupported & 1)
    {
        ServiceRegistration(installer); // its outcome never changes the result
    }
    return true;
}

} // namespace

ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease)
{
    return kernelRelease.Matches(Kernel24Releases) ? Makefile24Template : KbuildMakefileTemplate;
}

bool DriverBuild(Installer& installer, bool earlier)
{
    const wxString startDir = wxGetCwd();
    bool result             = WriteScript(installer.InstallDir + BuildDirName + MakefileName,
                                          MakefileTemplateFor(installer.KernelRelease), installer.InstallDir,
                                          installer.SetupLog) &&
                  earlier;
    CopyBootHeaders(installer.KernelRelease);
    result = BuildInBuildDir(installer) && result;
    if (!wxSetWorkingDirectory(startDir))
    {
        WriteLogLine(installer.SetupLog, "couldn't cd to %s", startDir);
    }
    return result;
}
