// The JSON report of one run (--report): what the flow collected, in the documented schema.
#include "flow/RunReport.h"

#include "branding/BuildSettings.h"
#include "flow/RunFlags.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "payload/EntryName.h"
#include "record/RecordLine.h"
#include "record/RecordSummary.h"
#include "run/ReportFile.h"
#include "run/RunIdentity.h"

#include <wx/crt.h>
#include <wx/intl.h>

#include <algorithm>
#include <iterator>
#include <tuple>

using nlohmann::json;

namespace
{

constexpr int ReportSchemaVersion = 2;

const char* const ExitMeanings[] = {
    "ok",
    "not-root",
    "platform-refused",
    "declined",
    "pre-install-failed",
    "copy-failed",
    "post-install-failed",
    "uninstall-failed",
    "interrupted",
    "differs",
    "no-installation",
    "preview-unavailable",
    "bad-command-line",
    "busy",
    "driver-not-started",
};

// Removes leading spaces and leaves trailing ones: "  1.0 " gives "1.0 ". A text of nothing but
// spaces must be caught first, because substr with npos would throw.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

json StagesJson(const std::vector<StageOutcome>& stages)
{
    json list = json::array();
    for (const StageOutcome& stage : stages)
    {
        list.push_back({
            {"name",   stage.name  },
            {"result", stage.result}
        });
    }
    return list;
}

json FindingsJson(const Verification& verification)
{
    json list = json::array();
    for (const Finding& finding : verification.findings)
    {
        // An entry without a role word gets null rather than an empty string.
        const std::string role = RoleWord(finding.role);
        list.push_back({
            {"status", StatusWord(finding.status)               },
            {"path",   finding.path                             },
            {"what",   finding.what                             },
            {"role",   role.empty() ? json(nullptr) : json(role)},
        });
    }
    return list;
}

json RecordFindingsJson(const Verification& verification)
{
    json list = json::array();
    for (const RecordFinding& finding : verification.recordFindings)
    {
        json entry = {
            {"fault", RecordFaultWord(finding.fault)}
        };
        if (finding.fault == RecordFault::RunFailed)
        {
            entry["exit_code"]    = finding.exitCode;
            entry["exit_meaning"] = ExitMeaning(finding.exitCode);
        }
        if (finding.fault == RecordFault::DamagedLines)
        {
            entry["lines"] = finding.lines;
        }
        list.push_back(entry);
    }
    return list;
}

json ChangesJson(const std::vector<ChangeNote>& changes)
{
    json list = json::array();
    for (const ChangeNote& change : changes)
    {
        list.push_back(ToJson(change));
    }
    return list;
}

bool SameExpectation(const ChangeNote& a, const ChangeNote& b)
{
    const auto key = [](const ChangeNote& c)
    { return std::tie(c.kind, c.sha256, c.mode, c.uid, c.gid, c.target); };
    return key(a) == key(b);
}

// A finished install is judged by the state it left, so an identical re-install over an intact
// installation counts as none; one that failed changed the system as soon as it noted any
// change at all.
bool Changed(const RunFacts& facts, int exitCode, const std::optional<RecordFile>& record)
{
    if (facts.mode == "verify" || facts.nothingNeeded)
    {
        return false;
    }
    if (facts.mode == "uninstall")
    {
        return facts.uninstallChanged || (facts.installationFound && exitCode == ExitOk);
    }
    if (exitCode != ExitOk)
    {
        return facts.changesNoted || (record && !record->changes.empty());
    }
    const std::map<std::string, ChangeNote> now =
        record ? FoldRecord(record->changes) : std::map<std::string, ChangeNote>();
    return facts.earlierDrifted || !SameStateAsBefore(facts.previousFold, now);
}

// The package the run handled; a verification names the one its record says was installed.
json PackageOf(const RunFacts& facts, const RecordSummary& recorded)
{
    return facts.package.is_object() ? facts.package : recorded.package;
}

// Why the driver does not run: the platform finding that left it out, or what its first start
// ran into; null when neither.
json DriverReason(const RunFacts& facts)
{
    if (!facts.driverRefusal.empty())
    {
        return facts.driverRefusal;
    }
    return facts.startFailure.empty() ? json(nullptr) : json(facts.startFailure);
}

// A run that started the driver says how that went; any other tells what its record shows.
json DriverJson(const RunFacts& facts, const RecordSummary& recorded)
{
    return {
        {"built",   recorded.driverBuilt                                },
        {"started", facts.driverStarted.value_or(recorded.driverStarted)},
        {"reason",  DriverReason(facts)                                 },
    };
}

// The report's word for why the driver was not built for a kernel; null when it was.
json KernelReasonJson(KernelBuild build)
{
    switch (build)
    {
    case KernelBuild::Built:
        break;
    case KernelBuild::BuildTreeMissing:
        return "build-tree-missing";
    case KernelBuild::OutsideSeries:
        return "outside-series";
    case KernelBuild::BuildFailed:
        return "build-failed";
    }
    return nullptr;
}

json KernelsJson(const std::vector<KernelOutcome>& kernels)
{
    json list = json::array();
    for (const KernelOutcome& kernel : kernels)
    {
        list.push_back({
            {"release", std::string(kernel.Release.utf8_str())},
            {"built",   kernel.Build == KernelBuild::Built    },
            {"signed",  kernel.Signed                         },
            {"reason",  KernelReasonJson(kernel.Build)        },
            {"kept",    kernel.Kept                           },
        });
    }
    return list;
}

// Why a report may not go where --report asked, as the operator reads it.
wxString ReportTargetFaultText(ReportTargetFault fault)
{
    switch (fault)
    {
    case ReportTargetFault::NotRegular:
        return _(L"Dort liegt keine gewöhnliche Datei.");
    case ReportTargetFault::LinkNotToRegular:
        return _(L"Dort liegt eine Verknüpfung, die zu keiner gewöhnlichen Datei führt.");
    case ReportTargetFault::NoDirectory:
        return _(L"Das Verzeichnis gibt es nicht.");
    case ReportTargetFault::RecordPath:
        return _(L"Dort liegt der Installationsnachweis.");
    case ReportTargetFault::NotAReport:
        return _(L"Dort liegt eine Datei, die kein Bericht ist.");
    case ReportTargetFault::None:
        break;
    }
    return wxString();
}

} // namespace

std::vector<std::string> ComponentWords(std::uint32_t mask)
{
    std::vector<std::string> words;
    for (const auto& [bit, word] : {
             std::pair<std::uint32_t, const char*>{Driver,       "driver" },
             {ConsoleTools, "console"},
             {GuiTools,     "gui"    }
    })
    {
        if (mask & bit)
        {
            words.push_back(word);
        }
    }
    return words;
}

json ActionOf(const RunFacts& facts, int exitCode)
{
    if (facts.mode == "verify")
    {
        return exitCode == ExitOk || exitCode == ExitDiffers ? json("verified") : json(nullptr);
    }
    if (exitCode == ExitDriverNotStarted)
    {
        return "installed"; // all of it is in place; only the driver does not run
    }
    if (exitCode != ExitOk)
    {
        return nullptr;
    }
    if (facts.mode == "uninstall")
    {
        return "uninstalled";
    }
    return facts.nothingNeeded ? "none" : "installed";
}

std::string ReportTime(std::time_t time)
{
    return RecordTime(time);
}

const char* ExitMeaning(int exitCode)
{
    // Guards the array access on both sides: with twelve words, -1 and 12 both give "unknown".
    if (exitCode < 0 || exitCode >= static_cast<int>(std::size(ExitMeanings)))
    {
        return "unknown";
    }
    return ExitMeanings[exitCode];
}

bool SameStateAsBefore(const std::map<std::string, ChangeNote>& before,
                       const std::map<std::string, ChangeNote>& now)
{
    for (const auto& [path, expected] : now)
    {
        const auto earlier = before.find(path);
        if (earlier == before.end() || !SameExpectation(earlier->second, expected))
        {
            return false;
        }
    }
    for (const auto& [path, expected] : before)
    {
        if (now.count(path) == 0 && CheckEntry(path, expected).status != EntryStatus::Ok)
        {
            return false;
        }
    }
    return true;
}

json ReportDocument(const RunFacts& facts, int exitCode, const wxString& logPath,
                    const std::string& recordPath, const std::optional<RecordFile>& record)
{
    const RecordSummary recorded = record ? SummaryOf(*record) : RecordSummary();
    const std::string& mechanism = recorded.mechanism;
    const std::string& updates   = recorded.kernelUpdates;
    // clang-format off
    json document = {
        {ReportSchemaField, ReportSchemaVersion},
        {"program",         ProgramFileName},
        {"version",         Trimmed(SETUP_VERSION_TEXT)},
        {ReportRunIdField,  facts.runId},
        {"started_at",      ReportTime(facts.startedAt)},
        {"finished_at",     ReportTime(std::time(nullptr))},
        {"host",            HostName()},
        {"package",         PackageOf(facts, recorded)},
        {"mode",            facts.mode},
        {"action",          ActionOf(facts, exitCode)},
        {"exit_code",       exitCode},
        {"exit_meaning",    ExitMeaning(exitCode)},
        {"changed",         Changed(facts, exitCode, record)},
        {"stages",          StagesJson(facts.stages)},
        {"registration",    mechanism.empty() ? json(nullptr) : json(mechanism)},
        {"driver",          DriverJson(facts, recorded)},
        {"log",             std::string(logPath.utf8_str())},
        {"record",          record ? json(recordPath) : json(nullptr)},
    };
    // clang-format on
    document["kernel_updates"] = updates.empty() ? json(nullptr) : json(updates);
    document["signing"]        = facts.signing;
    document["kernels"]        = KernelsJson(facts.kernels);
    if (facts.verification)
    {
        document["checked"]         = facts.verification->checked;
        document["findings"]        = FindingsJson(*facts.verification);
        document["record_findings"] = RecordFindingsJson(*facts.verification);
    }
    else
    {
        document["changes"] =
            facts.mode == "install" && record ? ChangesJson(record->changes) : json::array();
    }
    return document;
}

bool ReportTargetAccepted(const wxString& path)
{
    if (path.empty() || path == StandardOutputReport)
    {
        return true;
    }
    const ReportTargetFault fault =
        CheckReportTarget(path, std::string(InstallDirPath) + RecordFileName);
    if (fault == ReportTargetFault::None)
    {
        return true;
    }
    wxFprintf(stderr, "%s\n",
              wxString::Format(TranslatedFormat(L"Der Bericht kann nicht nach %s geschrieben "
                                                "werden: %s"),
                               path, ReportTargetFaultText(fault)));
    return false;
}

bool WriteReport(const wxString& path, const json& document, Log& log)
{
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    const bool written     = path == StandardOutputReport ? WriteToStandardOutput(text)
                                                          : ReplaceFileAtomically(path, text);
    if (!written)
    {
        WriteLogLine(log, "couldn't write the report %s", path);
        wxFprintf(stderr, "%s\n",
                  wxString::Format(TranslatedFormat(L"Der Bericht %s konnte nicht geschrieben "
                                                    "werden."),
                                   path));
        return false;
    }
    return true;
}
