// The JSON report of one run (--report): what the flow collected, in the documented schema.
#include "flow/RunReport.h"

#include "branding/BuildSettings.h"
#include "flow/RunFlags.h"
#include "host/ReportFile.h"
#include "host/RunIdentity.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "payload/EntryName.h"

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

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The entries after the driver's last good build: registration follows it and nothing else does.
std::vector<RecordChange> AfterLastBuild(const std::vector<RecordChange>& changes)
{
    const auto isBuild = [](const RecordChange& change)
    { return change.kind == "command" && change.command == MakeCommand && change.status == 0; };
    const auto last = std::find_if(changes.rbegin(), changes.rend(), isBuild);
    return last == changes.rend() ? std::vector<RecordChange>()
                                  : std::vector<RecordChange>(last.base(), changes.end());
}

bool RanWell(const RecordChange& change, const char* commandLine)
{
    return change.kind == "command" && change.command == commandLine && change.status == 0;
}

bool IsRcLink(const std::string& path)
{
    return std::find(std::begin(RcLinksMade), std::end(RcLinksMade), path) != std::end(RcLinksMade);
}

// The mechanism one entry shows; empty for an entry that shows none.
std::string MechanismOf(const RecordChange& change)
{
    if (change.path == SystemdUnitPath || RanWell(change, SystemctlEnable) ||
        change.by == SystemctlEnable)
    {
        return "systemd";
    }
    if (RanWell(change, InsservRegister) || change.by == InsservRegister)
    {
        return "insserv";
    }
    if (RanWell(change, UpdateRcDefaults) || change.by == UpdateRcDefaults)
    {
        return "update-rc.d";
    }
    if (change.kind == "link" && change.by.empty() && IsRcLink(change.path))
    {
        return "rc-links";
    }
    if (change.kind == "edited" && change.path == InittabPath)
    {
        return "inittab";
    }
    return std::string();
}

// The running kernel's module: another kernel's build a re-install kept tells nothing of it.
bool DriverBuilt(const std::vector<RecordChange>& changes)
{
    const std::string otherKernels = std::string(InstallDirPath) + KernelsDirName + "/";
    return std::any_of(changes.begin(), changes.end(),
                       [&](const RecordChange& change)
                       {
                           return change.action == "built" &&
                                  change.path.compare(0, otherKernels.size(), otherKernels) != 0;
                       });
}

bool DriverStarted(const std::vector<RecordChange>& changes)
{
    const std::string start = std::string(InstallDirPath) + StartScriptName + StartArgument;
    return std::any_of(changes.begin(), changes.end(),
                       [&](const RecordChange& change) {
                           return RanWell(change, start.c_str()) || RanWell(change, SystemctlStart);
                       });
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

json ChangesJson(const std::vector<RecordChange>& changes)
{
    json list = json::array();
    for (const RecordChange& change : changes)
    {
        list.push_back(ToJson(change));
    }
    return list;
}

bool SameExpectation(const RecordChange& a, const RecordChange& b)
{
    const auto key = [](const RecordChange& c)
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
    const std::map<std::string, RecordChange> now =
        record ? FoldRecord(record->changes) : std::map<std::string, RecordChange>();
    return facts.earlierDrifted || !SameStateAsBefore(facts.previousFold, now);
}

// The package the run handled; a verification names the one its record says was installed.
json PackageOf(const RunFacts& facts, const std::optional<RecordFile>& record)
{
    if (facts.package.is_object())
    {
        return facts.package;
    }
    return record ? RecordedPackage(*record) : json(nullptr);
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
json DriverJson(const RunFacts& facts, const std::vector<RecordChange>& changes)
{
    return {
        {"built",   DriverBuilt(changes)                                },
        {"started", facts.driverStarted.value_or(DriverStarted(changes))},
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

bool FieldIs(const json& object, const char* name, const json& value)
{
    return object.is_object() && object.contains(name) && object.at(name) == value;
}

json RecordedPackage(const RecordFile& record)
{
    const json& header = record.header;
    const bool named =
        header.is_object() && header.contains("package") && header.at("package").is_object();
    return named ? header.at("package") : json(nullptr);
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
    if (exitCode < 0 || exitCode >= static_cast<int>(std::size(ExitMeanings)))
    {
        return "unknown";
    }
    return ExitMeanings[exitCode];
}

std::string RegistrationMechanism(const std::vector<RecordChange>& changes)
{
    for (const RecordChange& change : AfterLastBuild(changes))
    {
        const std::string mechanism = MechanismOf(change);
        if (!mechanism.empty())
        {
            return mechanism;
        }
    }
    return std::string();
}

bool SameStateAsBefore(const std::map<std::string, RecordChange>& before,
                       const std::map<std::string, RecordChange>& now)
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

// How the installed driver follows kernel updates: "dkms", "hooks", or empty for not at all.
std::string KernelUpdatesOf(const std::vector<RecordChange>& changes)
{
    const std::string dkmsInstall = DkmsInstall;
    for (const RecordChange& change : changes)
    {
        if (change.kind == "command" && change.status == 0 &&
            change.command.rfind(dkmsInstall, 0) == 0)
        {
            return "dkms";
        }
    }
    for (const RecordChange& change : changes)
    {
        for (const char* dir : KernelHookDirs)
        {
            if (change.kind == "file" && change.path == std::string(dir) + KernelHookName)
            {
                return "hooks";
            }
        }
    }
    return std::string();
}

json ReportDocument(const RunFacts& facts, int exitCode, const wxString& logPath,
                    const std::string& recordPath, const std::optional<RecordFile>& record)
{
    const std::vector<RecordChange> changes =
        record ? record->changes : std::vector<RecordChange>();
    const std::string mechanism = RegistrationMechanism(changes);
    const std::string updates   = KernelUpdatesOf(changes);
    json document               = {
                      {ReportSchemaField,      ReportSchemaVersion           },
                      {"program",              ProgramFileName               },
                      {"version",              Trimmed(SETUP_VERSION_TEXT)   },
                      {ReportRunIdField,       facts.runId                   },
                      {"started_at",           ReportTime(facts.startedAt)   },
                      {"finished_at",          ReportTime(std::time(nullptr))},
                      {"host",                 HostName()                    },
                      {"package",              PackageOf(facts,                record)},
                      {"mode",                      facts.mode                                              },
                      {"action",                      ActionOf(facts,exitCode)},
                      {"exit_code",             exitCode                                            },
                      {"exit_meaning",  ExitMeaning(exitCode)},
                      {"changed",Changed(facts,                                           exitCode, record)},
                      {"stages",          StagesJson(facts.stages)},
                      {"registration",                      mechanism.empty() ? json(nullptr) : json(mechanism)                                            },
                      {"driver",                      DriverJson(facts,                                                  changes)},
                      {"log",                      std::string(logPath.utf8_str())},
                      {"record",              record ? json(recordPath) : json(nullptr)},
    };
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
        document["changes"] = facts.mode == "install" ? ChangesJson(changes) : json::array();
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
