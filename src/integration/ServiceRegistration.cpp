// Registers the driver as a start-up service by the first mechanism that works, then starts it.
#include "integration/ServiceRegistration.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"
#include "integration/Scripts.h"

#include <wx/filefn.h>

namespace
{

// Writes the init script to its first possible place; the path written, or empty.
wxString WriteInitScript(const wxString& installDir)
{
    Log unlogged; // a place that cannot be written is no finding: the next one is tried
    for (const char* path : {InitDScriptPath, RcDScriptPath})
    {
        if (WriteScript(path, InitScriptTemplate, installDir, unlogged))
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
        MakeLink(scriptPath, link); // existing links and missing directories are passed over
    }
}

// Registers scriptPath with the first mechanism that works; false when none was there.
bool RegisterInitScript(const wxString& scriptPath, Log& log)
{
    for (const char* commandLine : {InsservRegister, UpdateRcDefaults})
    {
        if (RunRegistrationCommand(commandLine, log) == 0)
        {
            WriteLogLine(log, "'%s' successful", commandLine);
            return true;
        }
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
// The unit only where systemctl can enable it: Debian's sysvinit keeps masks in the unit
// directory, and a unit there that nothing enables would leave the driver unloaded at boot.
bool Register(const wxString& installDir, Log& log)
{
    Log unlogged; // without systemd the unit's directory is missing, which is no finding
    if (ProgramInPath(SystemctlProgram) &&
        WriteScript(SystemdUnitPath, ServiceUnitTemplate, installDir, unlogged, UnitFileMode))
    {
        RunRegistrationCommand(SystemctlEnable, log); // exit status ignored
        return true;
    }
    const wxString scriptPath = WriteInitScript(installDir);
    if (scriptPath.empty())
    {
        WriteLogLine(log, "don't know where to create varnox script");
        return false;
    }
    if (!RegisterInitScript(scriptPath, log))
    {
        WriteLogLine(log, "Couldn't register %s", scriptPath);
        return false;
    }
    return true;
}

} // namespace

bool ServiceRegistration(const wxString& installDir, CommandRun& firstStart, Log& log)
{
    if (!Register(installDir, log))
    {
        return false;
    }
    firstStart = RunCommandCapturing(installDir + StartScriptName + StartArgument, log);
    return true; // the start's outcome is judged by the caller, who knows how the module was made
}
