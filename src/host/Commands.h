// The command runner: starts a program without a shell, waits for it and logs all it printed.
#pragma once

#include "host/Log.h"

#include <wx/arrstr.h>
#include <wx/string.h>

// Whoever watches the runner (a preview): it may hold a command back, and hears of every one.
class CommandWatch
{
public:
    virtual ~CommandWatch() = default;
    // True when commandLine is not to run: the runner logs it and takes it as a success.
    virtual bool HoldsBack(const wxString& commandLine) const = 0;
    // Told of each command, run or held back, with the status it ended with (0 when held back).
    virtual void Heard(const wxString& commandLine, bool ran, int status) = 0;
};

// The watch of the running process; null when nobody watches.
extern CommandWatch* ActiveCommandWatch;

// Runs commandLine without a shell, waits for it and logs it with all its output.
// Returns the exit status (0 to 255); negative when no process ran or a signal killed it.
int RunCommand(const wxString& commandLine, Log& log);

// A command's exit status and the lines it printed, standard output's before standard error's.
struct CommandRun
{
    int Status = -1;
    wxArrayString Lines;
};

// RunCommand that also hands back what the command printed.
CommandRun RunCommandCapturing(const wxString& commandLine, Log& log);

// RunCommand for a program and its arguments, each passed on as one word whatever it holds
// (a path with blanks or quotes stays one argument); logged as a shell would quote it.
CommandRun RunArguments(const wxArrayString& words, Log& log);

// word as a shell takes it back as one word: as it is when it holds only letters, digits and
// "/._-+=:,@%", else in single quotes.
wxString ShellQuoted(const wxString& word);

// RunCommand for a command that registers the start-up service; after a success the install
// record notes the links and files that name the service which the command made.
int RunRegistrationCommand(const wxString& commandLine, Log& log);

// RunCommand for a command whose work the installation keeps (DKMS's registration); after a
// success the install record notes the entries matching pattern (glob(3)) as made by it.
int RunCommandMaking(const wxString& commandLine, const wxString& pattern, Log& log);

// Whether version may name a DKMS module version: one word of [0-9A-Za-z.+~-], which the runner
// passes as one argument and dkms.conf's shell takes as it is.
bool IsDkmsVersion(const wxString& version);

// Whether release may name a kernel release in a path and a command line: one word of
// [0-9A-Za-z._+~-] without "..".
bool IsKernelRelease(const wxString& release);

// Whether PATH holds an executable file of that name, as the runner would find it.
bool ProgramInPath(const wxString& name);

// Whether path is a plain file (links followed) that may be executed.
bool ExecutableFile(const wxString& path);
// Whether systemd is the running init: only then does systemctl start and stop units.
bool ServiceManagerRunning();

// Asks udev to load the rules again: with udevcontrol where there is one, else with udevadm.
// Returns the command's exit status.
int ReloadUdevRules(Log& log);

// The first line a command prints on standard output; empty when it fails or prints nothing.
// Nothing is logged: the callers log what they make of the answer.
wxString FirstOutputLine(const wxString& commandLine);
