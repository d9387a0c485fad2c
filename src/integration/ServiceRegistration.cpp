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

// How the driver was registered for start-up.
enum class Registration
{
    None,        // no mechanism worked: the driver is not to start
    EnabledUnit, // the systemd unit, enabled
    Other,       // a unit systemctl could not enable, or an init script
};

// The unit, or the init script and its registration.
// The unit only where systemctl can enable it: Debian's sysvinit keeps masks in the unit
// directory, and a unit there that nothing enables would leave the driver unloaded at boot.
Registration Register(const wxString& installDir, Log& log)
{
    Log unlogged; // without systemd the unit's directory is missing, which is no finding
    if (ProgramInPath(SystemctlProgram) &&
        WriteScript(SystemdUnitPath, ServiceUnitTemplate, installDir, unlogged, UnitFileMode))
    {
        const bool enabled = RunRegistrationCommand(SystemctlEnable, log) == 0;
        return enabled ? Registration::EnabledUnit : Registration::Other;
    }
    const wxString scriptPath = WriteInitScript(installDir);
    if (scriptPath.empty())
    {
        WriteLogLine(log, "don't know where to create varnox script");
        return Registration::None;
    }
    if (!RegisterInitScript(scriptPath, log))
    {
        WriteLogLine(log, "Couldn't register %s", scriptPath);
        return Registration::None;
    }
    return Registration::Other;
}

// The first start through the running service manager, so that the unit's state is the
// driver's; a failed start leaves the unit's last journal lines in the log and in the run, where
// they tell what the start script said.
CommandRun StartUnit(Log& log)
{
    CommandRun run = RunCommandCapturing(SystemctlStart, log);
    if (run.Status != 0)
    {
        const CommandRun journal = RunCommandCapturing(UnitJournalTail, log);
        WX_APPEND_ARRAY(run.Lines, journal.Lines);
    }
    return run;
}

} // namespace

bool ServiceRegistration(const wxString& installDir, CommandRun& firstStart, Log& log)
{
    const Registration registered = Register(installDir, log);
    if (registered == Registration::None)
    {
        return false;
    }
    // The start's outcome is judged by the caller, who knows how the module was made.
    if (registered == Registration::EnabledUnit && ServiceManagerRunning())
    {
        firstStart = StartUnit(log);
        return true;
    }
    firstStart = RunCommandCapturing(installDir + StartScriptName + StartArgument, log);
    return true;
}
