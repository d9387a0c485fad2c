// The JSON report of one run (--report): what the flow collected, in the documented schema.
#include "flow/RunReport.h"

#include "branding/BuildSettings.h"
#include "flow/RunFlags.h"
#include "host/ReportFile.h"
#include "host/SystemPaths.h"

#include <algorithm>
#include <iterator>
#include <tuple>

using nlohmann::json;

namespace
{

constexpr int ReportSchemaVersion = 1;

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

bool DriverBuilt(const std::vector<RecordChange>& changes)
{
    return std::any_of(changes.begin(), changes.end(),
                       [](const RecordChange& change) { return change.action == "built"; });
}

bool DriverStarted(const std::vector<RecordChange>& changes)
{
    const std::string start = std::string(InstallDirPath) + StartScriptName + StartArgument;
    return std::any_of(changes.begin(), changes.end(),
                       [&](const RecordChange& change) { return RanWell(change, start.c_str()); });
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

bool Changed(const RunFacts& facts, int exitCode, const std::optional<RecordFile>& record)
{
    if (facts.mode == "verify")
    {
        return false;
    }
    if (facts.mode == "uninstall")
    {
        return facts.installationFound && exitCode == ExitOk;
    }
    const std::map<std::string, RecordChange> now =
        record ? FoldRecord(record->changes) : std::map<std::string, RecordChange>();
    return !SameStateAsBefore(facts.previousFold, now);
}

} // namespace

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
                      {"schema_version",                                                        ReportSchemaVersion                 },
                      {"program",                                                               ProgramFileName                     },
                      {"version",                                                               Trimmed(SETUP_VERSION_TEXT)         },
                      {"mode",                                                                  facts.mode                          },
                      {"exit_code",                                                             exitCode                            },
                      {"exit_meaning",                                                          ExitMeaning(exitCode)               },
                      {"changed",                                                               Changed(facts,                        exitCode, record)},
                      {"stages",                                                                StagesJson(facts.stages)                                                                                                   },
                      {"registration",mechanism.empty() ? json(nullptr) : json(mechanism)},
                      {"driver",                                     {{"built", DriverBuilt(changes)}, {"started", DriverStarted(changes)}}                                                                                                                                                        },
                      {"log",std::string(logPath.utf8_str())},
                      {"record",                                                                            record ? json(recordPath) : json(nullptr)                                                                                                                                                                                                                                                                       },
    };
    document["kernel_updates"] = updates.empty() ? json(nullptr) : json(updates);
    if (facts.verification)
    {
        document["checked"]  = facts.verification->checked;
        document["findings"] = FindingsJson(*facts.verification);
    }
    else
    {
        document["changes"] = facts.mode == "install" ? ChangesJson(changes) : json::array();
    }
    return document;
}

bool WriteReport(const wxString& path, const json& document, Log& log)
{
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (!ReplaceFileAtomically(path, text))
    {
        WriteLogLine(log, "couldn't write the report %s", path);
        return false;
    }
    return true;
}
