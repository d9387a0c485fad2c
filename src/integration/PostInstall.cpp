// Integrates the copied files into the system: scripts, links, udev, driver build, start-up.
#include "integration/PostInstall.h"

#include "host/SystemPaths.h"
#include "integration/DeviceLinks.h"
#include "integration/DriverBuild.h"
#include "integration/Scripts.h"

#include <wx/intl.h>

// Carries out the integration steps one after another. The start script has to be written before
// the driver build, because registration, the last step of that build, runs it. The steps for
// headers, links and udev rules return nothing, so trouble there neither stops the later steps nor
// brings up the message.
bool PostInstall(const IntegrationPlan& plan, OperatorMessages& messages, Log& log)
{
    WriteLogLine(log, "PostInstall started");
    CopyInstallerFiles(plan.PackageDir, plan.OemInfoDir, plan.InstallDir);
    const wxString& installDir = plan.InstallDir;
    bool result = WriteScript(installDir + StartScriptName, StartScriptTemplate, installDir, log);
    InstallCapiHeaders(installDir, SystemIncludeDir);
    LinkCapiLibraries(installDir, plan.X86_64);
    LinkTools(installDir, UsrBinDir);
    WriteUdevRules(UdevRulesPath, log);
    if (plan.BuildDriver)
    {
        // A failed start script does not skip the build: the earlier result goes in as an
        // argument, and DriverBuild returns false for it even when make succeeds.
        result = DriverBuild(plan, result, log);
    }
    WriteLogLine(log, "PostInstall finished");
    if (!result)
    {
        messages.ShowMessage(
            wxString::Format(_(L"Bei der Installation des CAPI Treibers ist ein Fehler "
                               "aufgetreten.\nGenauere Informationen finden Sie in der "
                               "Datei %s."),
                             log.Path()),
            _(L"Build Fehler"));
    }
    return result;
}
