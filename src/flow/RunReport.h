// The JSON report of one run (--report): what the flow collected, in the documented schema.
#pragma once

#include "integration/KernelBuilds.h"
#include "record/RecordFile.h"
#include "verify/Verification.h"

#include <nlohmann/json.hpp>
#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct StageOutcome
{
    std::string name;   // "check-platform", "pre-install", "copy", ...
    std::string result; // "ok", "failed", "interrupted", "differs", "no-record"
};

// What the flow collects while it runs, without changing a word of its console output.
struct RunFacts
{
    std::string mode = "install"; // "install", "uninstall", "verify"
    std::vector<StageOutcome> stages;
    std::map<std::string, ChangeNote> previousFold; // install: the earlier installation's
    bool installationFound = false; // uninstall: an installation directory was there to remove
    bool recordKept        = false; // install: the run began a record of its own
    bool changesNoted      = false; // install: the run's record noted a change (a roll-back
                                    // may have removed the record since)
    std::optional<Verification> verification;
    std::string runId;
    std::time_t startedAt = 0;
    nlohmann::json package;        // the identity of the package installed, removed or verified
    bool nothingNeeded = false;    // --if-needed found the installation as it would make it
    std::string driverRefusal;     // the platform finding that left the driver out; empty if none
    bool uninstallChanged = false; // uninstall: an entry of the installation is not as before
    bool earlierDrifted   = false; // install: the system no longer matched the earlier record
    // install: whether the driver's first start left it running, when the run started it
    std::optional<bool> driverStarted;
    std::string startFailure; // the word of why the first start failed; empty if none did
    nlohmann::json signing;   // install: how the driver's modules were signed; null if not built
    std::vector<KernelOutcome> kernels; // install: the driver per kernel, the running one first
};

// The fixed English word of an exit code ("ok", "not-root", ..., "preview-unavailable").
const char* ExitMeaning(int exitCode);

// The report of a run that ended with exitCode; record is the installation's record as it is
// now (nullopt when there is none), recordPath where it lies. finished_at is now.
nlohmann::json ReportDocument(const RunFacts& facts, int exitCode, const wxString& logPath,
                              const std::string& recordPath,
                              const std::optional<RecordFile>& record);

// True when the state the run's record expects (now) is the one the earlier record expected
// (before): the same content, mode, owner and link target path for path. A run records only what
// it touched, so a path only before names counts as kept when the system still matches it.
bool SameStateAsBefore(const std::map<std::string, ChangeNote>& before,
                       const std::map<std::string, ChangeNote>& now);

// The word of the report's action for a run that ended with exitCode: "installed", "none",
// "uninstalled", "verified"; null when the run did not get its work done.
nlohmann::json ActionOf(const RunFacts& facts, int exitCode);

// The record's words for the components of mask, in bit order: "driver", "console", "gui".
std::vector<std::string> ComponentWords(std::uint32_t mask);

// Time as the report writes it: UTC, ISO 8601.
std::string ReportTime(std::time_t time);

// The --report value that sends the report to standard output.
constexpr const char* StandardOutputReport = "-";

// Whether the report may go to path (StandardOutputReport, or a regular file or a link to one,
// or a new file in an existing directory, never the install record); when not, says so on
// standard error, naming path and the reason. An empty path asks for no report.
bool ReportTargetAccepted(const wxString& path);

// Writes document to path as a whole (never through a link at path), or to standard output;
// says on standard error and in the log why it could not.
bool WriteReport(const wxString& path, const nlohmann::json& document, Log& log);
