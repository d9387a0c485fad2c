// The run's record in setup.log: one time-stamped line per event, command output in between.
#pragma once

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstdio>
#include <vector>

// One log file, open for appending or not open at all; a log that is not open drops every line.
class Log
{
public:
    Log() = default;
    ~Log();

    // Opens path for appending; the path is kept also when the file cannot be opened. Nothing
    // but a plain file of that name is opened: a symbolic link there means no log.
    bool Open(const wxString& path);
    // The path given to Open; empty before.
    const wxString& Path() const
    {
        return path;
    }
    bool IsOpen() const
    {
        return file != nullptr;
    }
    // Writes bytes as they are; every byte that reaches setup.log passes here.
    void Write(const char* bytes);
    // Hands what was written so far to the file.
    void Flush();

private:
    FILE* file = nullptr;
    wxString path;

    Log(const Log&)            = delete;
    Log& operator=(const Log&) = delete;
};

// Full path of setup.log in the home directory of the user who runs the program.
wxString MakeLogPath();

// Writes the header line of a run that started at startTime.
void WriteStartLine(Log& log, const wxDateTime& startTime);

// Writes one time-stamped line; nothing when the line cannot be converted.
void WriteLogText(Log& log, const wxString& message);

// Writes one line of a command's output, three blanks in front.
void WriteOutputLine(Log& log, const wxString& line);

// Writes one time-stamped line made from a printf-style format.
template <typename... Args> void WriteLogLine(Log& log, const wxString& format, const Args&... args)
{
    if (log.IsOpen())
    {
        WriteLogText(log, wxString::Format(format, args...));
    }
}

inline void WriteLogLine(Log& log, const wxString& message)
{
    WriteLogText(log, message);
}

// The library's own diagnostics (a file it cannot create, a locale it cannot set): each goes to
// the run's log once one is attached, held until then, and to standard error as well unless the
// run is quiet, whose terminal gets nothing.
class LibraryDiagnostics : public wxLog
{
public:
    explicit LibraryDiagnostics(bool toStandardError);
    // From now on each diagnostic goes to log too, the held ones first; null detaches.
    void Attach(Log* log);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogText(const wxString& text) override;

private:
    bool toStandardError;
    Log* log = nullptr;
    std::vector<wxString> held;
};

// Attaches log to the library's diagnostics when they are the active log target (null
// detaches); nothing otherwise, as in a unit test.
void AttachLibraryDiagnostics(Log* log);
