// Registers the driver as a start-up service by the first mechanism that works, then starts it.
#include "integration/ServiceRegistration.h"

#include "app/SystemPaths.h"
#include "branding/SetupLog.h"
#include "integration/InittabFile.h"
#include "integration/Scripts.h"

#include <wx/filefn.h>

#include <unistd.h>

namespace
{

// Writes the init script to its first possible place; the path written, or empty.
wxString WriteInitScript(const wxString& installDir)
{
    for (const char* path : {InitDScriptPath, RcDScriptPath})
    {
        if (WriteScript(path, InitScriptTemplate, installDir, nullptr))
        {
            return path;
        }
    }
    return wxString();
}

void MakeRcLinks(const wxString& scriptPath)
{
    for (const char* link : RcLinksMade)
    {
        symlink(scriptPath.fn_str(), link); // outcome ignored: existing links, missing dirs
    }
}

// Registers scriptPath with the first mechanism that works; false when none was there.
bool RegisterInitScript(const wxString& scriptPath, FILE* log)
{
    if (RunCommand(InsservRegister, log) == 0)
    {
        WriteLogLine(log, "'insserv varnox' successful");
        return true;
    }
    if (RunCommand(UpdateRcDefaults, log) == 0)
    {
        WriteLogLine(log, "'update-rc.d varnox defaults' successful");
        return true;
    }
    if (wxDirExists(RcZeroDirPath))
    {
        MakeRcLinks(scriptPath);
        return true;
    }
    return InsertLineBeforeMatch(InittabPath, InittabAnchorPattern,
                                 InittabEntryPrefix + scriptPath);
}

// The unit, or the init script and its registration; false when the driver is not to start.
bool Register(const wxString& installDir, FILE* log)
{
    if (WriteScript(SystemdUnitPath, ServiceUnitTemplate, installDir, nullptr))
    {
        RunCommand(SystemctlEnable, log); // exit status ignored
        return true;
    }
    const wxString scriptPath = WriteInitScript(installDir);
    if (scriptPath.empty())
    {
        WriteLogLine(log, "don't know where to create varnox script");
        return false;
    }
    return RegisterInitScript(scriptPath, log);
}

} // namespace

void ServiceRegistration(Installer& installer)
{
    if (Register(installer.InstallDir, installer.LogFile))
    {
        RunCommand(installer.InstallDir + StartScriptStart, installer.LogFile); // status ignored
    }
}
