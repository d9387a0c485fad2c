// A preview's hold on the command runner: the commands that talk to the running system are
// logged and listed but not run, and every command is kept in the order the run gave it.
#pragma once

#include "host/Commands.h"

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
class LiveCommandHold : public CommandWatch
{
public:
    LiveCommandHold();
    ~LiveCommandHold() override;

    // Every command since the hold began, in order.
    const std::vector<CommandRecord>& Commands() const;

    bool HoldsBack(const wxString& commandLine) const override;
    void Heard(const wxString& commandLine, bool ran, int status) override;

private:
    std::vector<CommandRecord> records;

    LiveCommandHold(const LiveCommandHold&)            = delete;
    LiveCommandHold& operator=(const LiveCommandHold&) = delete;
};
