// The run's record in setup.log: one time-stamped line per event, command output in between.
#include "host/Log.h"

#include "host/PathText.h"
#include "host/SystemPaths.h"

#include <wx/filename.h>
#include <wx/strconv.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The locale's "%c" form of a moment, as every log line starts.
wxString LogTime(const wxDateTime& when)
{
    return when.Format("%c", wxDateTime::Local);
}

// text in the locale's encoding; an empty buffer when a character cannot be represented.
wxCharBuffer InLocaleEncoding(const wxString& text)
{
    wxCharBuffer bytes = text.mb_str(wxConvLibc);
    return bytes.data() ? bytes : wxCharBuffer("");
}

// Opens path for appending, created with the mode libc gives new files; -1 unless it is a plain
// file of one name. The program runs as root with a home another user may control: a symbolic
// link there (to /etc/shadow, say), a hard link or a FIFO must not receive the log. The
// descriptor is not passed on to the programs the run starts.
int OpenPlainFileForAppending(const wxString& path)
{
    const int fd = open(path.fn_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
    {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        fcntl(fd, F_SETFL, O_APPEND) != 0) // O_NONBLOCK only kept a FIFO from stopping us
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Log::~Log()
{
    if (file)
    {
        fclose(file);
    }
}

bool Log::Open(const wxString& logPath)
{
    path         = logPath;
    const int fd = OpenPlainFileForAppending(path);
    file         = fd < 0 ? nullptr : fdopen(fd, "a");
    if (fd >= 0 && !file)
    {
        close(fd);
    }
    if (file)
    {
        setvbuf(file, nullptr, _IOLBF, 0); // each line on disk at once: a killed run keeps its log
    }
    return file != nullptr;
}

void Log::Write(const char* bytes)
{
    if (file)
    {
        fputs(bytes, file); // result not checked: a failing log never changes the run
    }
}

void Log::Flush()
{
    if (file)
    {
        fflush(file);
    }
}

wxString MakeLogPath()
{
    wxFileName path;
    path.AssignHomeDir();
    path.SetFullName(LogFileName);
    return path.GetFullPath();
}

void WriteStartLine(Log& log, const wxDateTime& startTime)
{
    const wxCharBuffer time = InLocaleEncoding(LogTime(startTime));
    log.Write((std::string("--- Installer started on ") + time.data() + "\n").c_str());
}

void WriteLogText(Log& log, const wxString& message)
{
    if (!log.IsOpen())
    {
        return;
    }
    // A name from outside (a path, an archive's entry) must not end the line or reach a terminal
    // that shows the log as a control sequence.
    const wxString line      = LogTime(wxDateTime::Now()) + ": " + ControlsEscaped(message) + "\n";
    const wxCharBuffer bytes = line.mb_str(wxConvLibc);
    if (bytes.data())
    {
        log.Write(bytes.data());
    }
}

void WriteOutputLine(Log& log, const wxString& line)
{
    log.Write((std::string("   ") + InLocaleEncoding(line).data() + "\n").c_str());
}

LibraryDiagnostics::LibraryDiagnostics(bool toStandardError) : toStandardError(toStandardError) {}

void LibraryDiagnostics::Attach(Log* target)
{
    log = target && target->IsOpen() ? target : nullptr;
    if (log)
    {
        for (const wxString& message : held)
        {
            WriteLogLine(*log, "library: %s", message);
        }
        held.clear();
    }
}

void LibraryDiagnostics::DoLogRecord(wxLogLevel level, const wxString& message,
                                     const wxLogRecordInfo& info)
{
    if (log)
    {
        WriteLogLine(*log, "library: %s", message);
    }
    else
    {
        held.push_back(message);
    }
    if (toStandardError)
    {
        wxLog::DoLogRecord(level, message, info); // formats it as wxLogStderr does
    }
}

void LibraryDiagnostics::DoLogText(const wxString& text)
{
    wxFputs(text + "\n", stderr);
}

void AttachLibraryDiagnostics(Log* log)
{
    if (auto* diagnostics = dynamic_cast<LibraryDiagnostics*>(wxLog::GetActiveTarget()))
    {
        diagnostics->Attach(log);
    }
}
