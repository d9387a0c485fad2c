// A preview's hold on the command runner: the commands that talk to the running system are
// logged and listed but not run, and every command is kept in the order the run gave it.
#pragma once

#include <wx/string.h>

#include <vector>

struct CommandRecord
{
    wxString commandLine;
    bool ran;   // false: held back
    int status; // the exit status when it ran
};

// While an object of this class lives, the runner holds back the driver's start and stop and
// the udev rules reload, and keeps a record of every command. One at a time.
class LiveCommandHold
{
public:
    LiveCommandHold();
    ~LiveCommandHold();

    // Every command since the hold began, in order.
    const std::vector<CommandRecord>& Commands() const;

private:
    LiveCommandHold(const LiveCommandHold&)            = delete;
    LiveCommandHold& operator=(const LiveCommandHold&) = delete;
};

// For the runner: true when a hold is active and commandLine talks to the running system.
bool IsHeldBack(const wxString& commandLine);

// For the runner: keeps a record of one command while a hold is active.
void NoteCommand(const wxString& commandLine, bool ran, int status);
