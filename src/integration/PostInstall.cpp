// Integrates the copied files into the system: scripts, links, udev, driver build, start-up.
#include "integration/PostInstall.h"

#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "integration/DeviceLinks.h"
#include "integration/DriverBuild.h"
#include "integration/KernelUpdates.h"
#include "integration/Scripts.h"

#include <wx/intl.h>

bool PostInstall(const IntegrationPlan& plan, OperatorMessages& messages, DriverOutcome& driver,
                 Log& log)
{
    WriteLogLine(log, "PostInstall started");
    const bool copied = CopyInstallerFiles(plan.PackageDir, plan.OemInfoDir, plan.InstallDir, log);
    const wxString& installDir = plan.InstallDir;
    // Only a driver that is built and started at boot follows kernel updates.
    const KernelUpdates updates =
        plan.BuildDriver && plan.RegisterService ? KernelUpdatesHere() : KernelUpdates::None;
    const std::vector<const char*> startScript = StartScriptFollowing(StartLoadLinesFor(updates));
    bool result =
        WriteScript(installDir + StartScriptName, startScript.data(), installDir, log) && copied;
    InstallCapiHeaders(installDir, SystemIncludeDir, plan.EarlierFiles);
    LinkCapiLibraries(installDir, plan.X86_64);
    LinkTools(installDir, UsrBinDir);
    WriteUdevRules(UdevRulesPath, log);
    if (plan.BuildDriver)
    {
        result = DriverBuild(plan, updates, result, driver, log);
        for (const KernelOutcome& kernel : driver.Kernels)
        {
            messages.ShowKernelOutcome(kernel);
        }
    }
    WriteLogLine(log, "PostInstall finished");
    if (!result)
    {
        messages.ShowMessage(
            wxString::Format(
                TranslatedFormat(L"Bei der Installation des CAPI Treibers ist ein Fehler "
                                 "aufgetreten.\nGenauere Informationen finden Sie in der "
                                 "Datei %s."),
                log.Path()),
            _(L"Build Fehler"));
    }
    return result;
}
