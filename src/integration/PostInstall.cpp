// Integrates the copied files into the system: scripts, links, udev, driver build, start-up.
#include "flow/Installer.h"
#include "host/SystemPaths.h"
#include "integration/DeviceLinks.h"
#include "integration/DriverBuild.h"
#include "integration/Scripts.h"

#include <wx/intl.h>

bool Installer::PostInstall()
{
    WriteLogLine(SetupLog, "PostInstall started");
    CopyInstallerFiles(*this);
    bool result =
        WriteScript(InstallDir + StartScriptName, StartScriptTemplate, InstallDir, SetupLog);
    InstallCapiHeaders(InstallDir, SystemIncludeDir);
    LinkCapiLibraries(InstallDir, (PlatformFlags & X86_64) != 0);
    LinkTools(InstallDir, UsrBinDir);
    WriteUdevRules(UdevRulesPath, SetupLog);
    if (ComponentMask & Driver)
    {
        result = DriverBuild(*this, result);
    }
    WriteLogLine(SetupLog, "PostInstall finished");
    if (!result)
    {
        ShowMessage(wxString::Format(_(L"Bei der Installation des CAPI Treibers ist ein Fehler "
                                       "aufgetreten.\nGenauere Informationen finden Sie in der "
                                       "Datei %s."),
                                     SetupLog.Path()),
                    _(L"Build Fehler"));
    }
    return result;
}
