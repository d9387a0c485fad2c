// Builds the kernel driver in the installation's build directory with the system's make.
#include "integration/DriverBuild.h"

#include "app/SystemPaths.h"
#include "branding/SetupLog.h"
#include "integration/DeviceLinks.h"
#include "integration/ServiceRegistration.h"

#include <wx/filefn.h>

namespace
{

// Puts the distribution's configuration and version headers into the kernel build tree.
void CopyBootHeaders(const wxString& kernelRelease)
{
    const wxString kernelDir = KernelModulesDir + kernelRelease;
    CopyIfExists(BootAutoconfHeader, kernelDir + KernelAutoconfTail);
    CopyIfExists(BootVersionHeader, kernelDir + KernelVersionTail);
}

// Runs make in the build directory; registers and starts the driver after a good build.
bool BuildInBuildDir(Installer& installer)
{
    const wxString& installDir = installer.InstallDir;
    if (!wxMkdir(installDir + DriverDirName, 0777))
    {
        WriteLogLine(installer.LogFile, "couldn't mkdir %s/driver", installDir);
        return false;
    }
    if (!wxSetWorkingDirectory(installDir + BuildDirName))
    {
        WriteLogLine(installer.LogFile, "couldn't cd to %s/build", installDir);
        return false;
    }
    if (RunCommand(MakeCommand, installer.LogFile) != 0) // the runner logs command and output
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
    bool result             = WriteScript(installer.InstallDir + MakefileName,
                                          MakefileTemplateFor(installer.KernelRelease), installer.InstallDir,
                                          installer.LogFile) &&
                  earlier;
    CopyBootHeaders(installer.KernelRelease);
    result = BuildInBuildDir(installer) && result;
    if (!wxSetWorkingDirectory(startDir))
    {
        WriteLogLine(installer.LogFile, "couldn't cd to %s", startDir);
    }
    return result;
}
