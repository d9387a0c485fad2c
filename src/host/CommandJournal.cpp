// A preview's hold on the command runner: the commands that talk to the running system are
// logged and listed but not run, and every command is kept in the order the run gave it.
#include "host/CommandJournal.h"

#include "host/SystemPaths.h"

namespace
{

// Process-wide, as the runner is a free function that every stage calls with its log only.
bool Holding = false;
std::vector<CommandRecord> Records;

// The driver's start and stop load and unload the module and mount capifs; udevcontrol and
// udevadm ask the running udev to reload its rules.
bool TalksToRunningSystem(const wxString& commandLine)
{
    const wxString startScript = wxString(InstallDirPath) + StartScriptName;
    return commandLine == startScript + StartArgument ||
           commandLine == startScript + StopArgument || commandLine == UdevReload ||
           commandLine == UdevadmReload;
}

} // namespace

LiveCommandHold::LiveCommandHold()
{
    Holding = true;
    Records.clear();
}

LiveCommandHold::~LiveCommandHold()
{
    Holding = false;
    Records.clear();
}

const std::vector<CommandRecord>& LiveCommandHold::Commands() const
{
    return Records;
}

bool IsHeldBack(const wxString& commandLine)
{
    return Holding && TalksToRunningSystem(commandLine);
}

void NoteCommand(const wxString& commandLine, bool ran, int status)
{
    if (Holding)
    {
        Records.push_back({commandLine, ran, status});
    }
}
