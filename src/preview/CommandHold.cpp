// A preview's hold on the command runner: the commands that talk to the running system are
// logged and listed but not run, and every command is kept in the order the run gave it.
#include "preview/CommandHold.h"

#include "host/SystemPaths.h"

namespace
{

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

// The hold is process-wide: the runner is a free function that every stage calls with its log
// only.
LiveCommandHold::LiveCommandHold()
{
    ActiveCommandWatch = this;
}

LiveCommandHold::~LiveCommandHold()
{
    ActiveCommandWatch = nullptr;
}

const std::vector<CommandRecord>& LiveCommandHold::Commands() const
{
    return records;
}

bool LiveCommandHold::HoldsBack(const wxString& commandLine) const
{
    return TalksToRunningSystem(commandLine);
}

void LiveCommandHold::Heard(const wxString& commandLine, bool ran, int status)
{
    records.push_back({commandLine, ran, status});
}
