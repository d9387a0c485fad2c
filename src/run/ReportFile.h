// The run's report file, written whole or not at all.
#pragma once

#include <wx/string.h>

#include <string>

// Writes bytes as the file path (mode 0644): through a temporary file in the same directory,
// synced and renamed over path, so a reader never sees half a report and a link at path is
// replaced, never written through. False with path untouched when any step fails.
bool ReplaceFileAtomically(const wxString& path, const std::string& bytes);

// The two fields every run report has, and by which an earlier report is told from other files.
constexpr const char* ReportSchemaField = "schema_version";
constexpr const char* ReportRunIdField  = "run_id";

// Why a report may not go to a path; None when it may.
enum class ReportTargetFault
{
    None,
    NotRegular,       // something that is not a regular file: a device, FIFO, socket, directory
    LinkNotToRegular, // a symbolic link that leads to no regular file (/dev/stdout, say)
    NoDirectory,      // the directory it would lie in does not exist
    RecordPath,       // the install record itself (recordPath)
    NotAReport,       // a regular file with content that is no run report (/etc/passwd, say)
};

// Whether a report may replace what is at path; looked at before the run changes anything. An
// existing file is replaced only when it is empty or a report (a JSON object with the run id
// and the schema's version).
ReportTargetFault CheckReportTarget(const wxString& path, const std::string& recordPath);

// Writes bytes to standard output as they are, past the stream a console run prints through;
// false when they did not all arrive (a reader that went away does not end the process).
bool WriteToStandardOutput(const std::string& bytes);
