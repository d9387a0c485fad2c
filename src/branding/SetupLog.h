// The run's record in setup.log and the runner that copies every command's output into it.
#pragma once

#include <wx/string.h>

#include <cstdio>

// Full path of setup.log in the home directory of the user who runs the program.
wxString MakeLogPath();

// Writes one time-stamped line; nothing when log is null or the line cannot be converted.
void WriteLogText(FILE* log, const wxString& message);

// Writes one time-stamped line made from a printf-style format.
template <typename... Args>
void WriteLogLine(FILE* log, const wxString& format, const Args&... args)
{
    if (log)
    {
        WriteLogText(log, wxString::Format(format, args...));
    }
}

inline void WriteLogLine(FILE* log, const wxString& message)
{
    WriteLogText(log, message);
}

// Runs commandLine without a shell, waits for it and logs it with all its output.
// Returns the exit status (0 to 255); negative when no process ran or a signal killed it.
int RunCommand(const wxString& commandLine, FILE* log);
