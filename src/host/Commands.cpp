// The command runner: starts a program without a shell, waits for it and logs all it printed.
#include "host/Commands.h"

#include "host/ChangeNotes.h"
#include "host/EntryState.h"
#include "host/SystemPaths.h"

#include <wx/cmdline.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

CommandWatch* ActiveCommandWatch = nullptr;

namespace
{

// The captured bytes of one stream, split into lines without their breaks.
wxArrayString SplitLines(const std::string& bytes)
{
    wxArrayString lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
        {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        wxString text(line.c_str(), wxConvLibc, line.size());
        if (text.empty() && !line.empty())
        {
            text = wxString(line.c_str(), wxConvISO8859_1, line.size()); // keep it readable
        }
        lines.Add(text);
        start = end + 1;
    }
    return lines;
}

struct CapturedRun
{
    int status = -1;
    std::string output;
    std::string errors;
};

// Reads both pipes until they close, so a child that prints a lot never stalls on a full pipe.
void DrainPipes(int outFd, int errFd, CapturedRun& run)
{
    pollfd fds[2] = {
        {outFd, POLLIN, 0},
        {errFd, POLLIN, 0}
    };
    std::string* sinks[2] = {&run.output, &run.errors};
    int open              = 2;
    while (open > 0)
    {
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            {
                continue;
            }
            char chunk[65536];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0)
            {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            }
            else if (got == 0 || errno != EINTR)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The exit status as the shell reports it; a signal gives its number negated.
int StatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
    {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? -WTERMSIG(waitStatus) : -1;
}

// Starts argv[0] from PATH with stdin from /dev/null and both output streams captured.
// Runs argv in a child with stdin from /dev/null and stdout and stderr on the given pipes; sets
// pid and returns 0, or the error that kept the program from starting (the child has ended).
// execvp looks the program up in PATH and, as a shell does, runs a script without a "#!" line
// with /bin/sh; posix_spawnp would refuse such a script.
int StartChild(std::vector<char*>& argv, int outFd, int errFd, pid_t& pid)
{
    int report[2]; // the child's exec error, if any; closed by a successful exec
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        return errno;
    }
    pid = fork();
    if (pid == 0)
    {
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(null, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execvp(argv[0], argv.data());
        const int error = errno;
        if (write(report[1], &error, sizeof error) != sizeof error)
        {
            // lost: the parent then sees the exit status 127, as a shell gives for this
        }
        _exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    close(report[1]);
    int execError = 0;
    while (pid > 0 && read(report[0], &execError, sizeof execError) < 0 && errno == EINTR)
    {
    }
    close(report[0]);
    if (pid > 0 && execError != 0)
    {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    return forkError != 0 ? forkError : execError;
}

CapturedRun Spawn(const wxArrayString& words)
{
    CapturedRun run;
    std::vector<wxCharBuffer> storage;
    std::vector<char*> argv;
    for (const wxString& word : words)
    {
        storage.push_back(word.mb_str(wxConvLibc));
        argv.push_back(storage.back().data() ? storage.back().data() : const_cast<char*>(""));
    }
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (argv.size() < 2 || pipe2(outPipe, O_CLOEXEC) != 0)
    {
        run.errors = "Couldn't run an empty command\n";
        return run;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0)
    {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    pid_t pid            = -1;
    const int startError = StartChild(argv, outPipe[1], errPipe[1], pid);
    close(outPipe[1]);
    close(errPipe[1]);
    if (startError != 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        run.errors = std::string("Couldn't start ") + argv[0] + ": " + strerror(startError) + "\n";
        return run;
    }
    DrainPipes(outPipe[0], errPipe[0], run);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR)
    {
    }
    run.status = StatusOf(waitStatus);
    return run;
}

// The entries that name the service now, links or not.
std::set<std::string> ServiceEntries()
{
    std::set<std::string> entries;
    for (const char* pattern : ServiceLinkPatterns)
    {
        glob_t found;
        if (glob(pattern, 0, nullptr, &found) == 0)
        {
            entries.insert(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        }
        globfree(&found);
    }
    return entries;
}

std::string Bytes(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(wxConvLibc);
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

// Runs words, logged and noted as commandLine, and keeps what it printed.
CommandRun RunWords(const wxString& commandLine, const wxArrayString& words, Log& log)
{
    CommandRun result;
    if (ActiveCommandWatch && ActiveCommandWatch->HoldsBack(commandLine))
    {
        WriteLogLine(log, "Exec(%s) not run in a preview", commandLine);
        ActiveCommandWatch->Heard(commandLine, false, 0);
        result.Status = 0; // as if it had worked: a preview assumes the driver starts
        return result;
    }
    WriteLogLine(log, "Exec(%s)", commandLine);
    const CapturedRun run = Spawn(words);
    WriteLogLine(log, "Exec(%s) returned %d:", commandLine, run.status);
    result.Status = run.status;
    for (const std::string* stream : {&run.output, &run.errors})
    {
        for (const wxString& line : SplitLines(*stream))
        {
            WriteOutputLine(log, line);
            result.Lines.Add(line);
        }
    }
    if (ActiveCommandWatch)
    {
        ActiveCommandWatch->Heard(commandLine, true, run.status);
    }
    NoteCommandRun(Bytes(commandLine), run.status);
    return result;
}

// words as one line a shell would split into them again.
wxString QuotedCommandLine(const wxArrayString& words)
{
    wxString line;
    for (const wxString& word : words)
    {
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    }
    return line;
}

} // namespace

int RunCommand(const wxString& commandLine, Log& log)
{
    return RunCommandCapturing(commandLine, log).Status;
}

CommandRun RunCommandCapturing(const wxString& commandLine, Log& log)
{
    return RunWords(commandLine,
                    wxCmdLineParser::ConvertStringToArgs(commandLine, wxCMD_LINE_SPLIT_UNIX), log);
}

CommandRun RunArguments(const wxArrayString& words, Log& log)
{
    return RunWords(QuotedCommandLine(words), words, log);
}

int RunRegistrationCommand(const wxString& commandLine, Log& log)
{
    const std::set<std::string> before = ActiveNotes ? ServiceEntries() : std::set<std::string>();
    const int status                   = RunCommand(commandLine, log);
    if (status != 0 || !ActiveNotes)
    {
        return status;
    }
    for (const std::string& entry : ServiceEntries())
    {
        if (before.count(entry) == 0 && Noting(entry))
        {
            ChangeNote change   = EntryAt(entry, NoteAction::Created);
            change.by           = Bytes(commandLine);
            ActiveNotes->Note(change);
        }
    }
    return status;
}

int RunCommandMaking(const wxString& commandLine, const wxString& pattern, Log& log)
{
    const int status = RunCommand(commandLine, log);
    if (status != 0 || !ActiveNotes)
    {
        return status;
    }
    glob_t found;
    if (glob(Bytes(pattern).c_str(), 0, nullptr, &found) == 0)
    {
        for (std::size_t index = 0; index < found.gl_pathc; ++index)
        {
            if (!Noting(found.gl_pathv[index]))
            {
                continue;
            }
            ChangeNote change   = EntryAt(found.gl_pathv[index], NoteAction::Created);
            change.by           = Bytes(commandLine);
            ActiveNotes->Note(change);
        }
    }
    globfree(&found);
    return status;
}

bool IsKernelRelease(const wxString& release)
{
    return !release.empty() && !release.Contains("..") &&
           release.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._+~-") ==
               wxString::npos;
}

bool IsDkmsVersion(const wxString& version)
{
    return !version.empty() &&
           version.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.+~-") ==
               wxString::npos;
}

bool ProgramInPath(const wxString& name)
{
    const char* path = getenv("PATH");
    // Without PATH, execvp searches the places the C library gives.
    const wxArrayString dirs =
        wxSplit(path ? wxString(path, wxConvLibc) : wxString("/bin:/usr/bin"), ':', '\0');
    for (const wxString& dir : dirs)
    {
        if (ExecutableFile((dir.empty() ? wxString(".") : dir) + "/" + name))
        {
            return true;
        }
    }
    return false;
}

wxString ShellQuoted(const wxString& word)
{
    const bool plain = !word.empty() &&
                       word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789/._-+=:,@%") == wxString::npos;
    if (plain)
    {
        return word;
    }
    wxString quoted = word;
    quoted.Replace("'", "'\\''");
    return "'" + quoted + "'";
}

bool ExecutableFile(const wxString& path)
{
    const std::string file = Bytes(path);
    struct stat status;
    return stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(file.c_str(), X_OK) == 0;
}

bool ServiceManagerRunning()
{
    struct stat status;
    return stat(ServiceManagerDir, &status) == 0 && S_ISDIR(status.st_mode);
}

int ReloadUdevRules(Log& log)
{
    const wxString udevcontrol = wxString(UdevReload).BeforeFirst(' ');
    return RunCommand(ProgramInPath(udevcontrol) ? UdevReload : UdevadmReload, log);
}

wxString FirstOutputLine(const wxString& commandLine)
{
    wxArrayString output;
    wxArrayString errors;
    const long status = wxExecute(commandLine, output, errors, wxEXEC_NODISABLE | wxEXEC_NOEVENTS);
    if (status != 0 || output.empty())
    {
        return wxString();
    }
    return output[0];
}
