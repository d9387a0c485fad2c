// The run's record in setup.log: one time-stamped line per event, command output in between.
#include "host/Log.h"

#include "host/SystemPaths.h"

#include <wx/filename.h>
#include <wx/strconv.h>

#include <string>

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
    path = logPath;
    file = fopen(path.fn_str(), "at");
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
    const wxString line      = LogTime(wxDateTime::Now()) + ": " + message + "\n";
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
