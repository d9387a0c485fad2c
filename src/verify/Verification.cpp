// Checks an installation against its record: every entry the record expects, as it is now.
#include "verify/Verification.h"

#include "host/EntryState.h"
#include "host/Files.h"
#include "host/PathText.h"
#include "host/SystemPaths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <optional>

namespace
{

// The kind an entry of the record expects to find at its path.
std::optional<NoteKind> ExpectedKind(const ChangeNote& expected)
{
    if (expected.kind == NoteKind::Edited)
    {
        return NoteKind::File;
    }
    if (expected.kind == NoteKind::Backup)
    {
        return expected.target.empty() ? NoteKind::File : NoteKind::Link;
    }
    return expected.kind;
}

// The kind found at the path; none for a device or pipe (a File without size), which no entry
// expects.
std::optional<NoteKind> FoundKind(const ChangeNote& found)
{
    if (found.kind == NoteKind::File && !found.size)
    {
        return std::nullopt;
    }
    return found.kind;
}

// An empty expected value means the record says nothing about this part, so it never counts as a
// difference. The reverse does count: a recorded value against an empty found one differs.
bool Differs(const std::string& expected, const std::string& found)
{
    return !expected.empty() && expected != found;
}

// The same rule for optional values. The test is for presence, not for zero, so a recorded 0 is
// compared like any other number.
template <typename T> bool Differs(const std::optional<T>& expected, const std::optional<T>& found)
{
    return expected && expected != found;
}

// The parts of a file's or directory's state that differ, in the order they are reported.
std::vector<std::string> Differences(const ChangeNote& expected, const ChangeNote& found)
{
    std::vector<std::string> what;
    if (found.kind == NoteKind::Link)
    {
        if (expected.target != found.target)
        {
            what.push_back("target");
        }
        return what;
    }
    if (found.kind == NoteKind::File &&
        (Differs(expected.size, found.size) || Differs(expected.sha256, found.sha256)))
    {
        what.push_back("content");
    }
    if (Differs(expected.mode, found.mode))
    {
        what.push_back("mode");
    }
    if (Differs(expected.uid, found.uid) || Differs(expected.gid, found.gid))
    {
        what.push_back("owner");
    }
    return what;
}

// Compares whole strings, so a path matches only when it is spelled exactly as in the constants.
bool IsRegistrationPath(const std::string& path)
{
    for (const char* place : {SystemdUnitPath, InitDScriptPath, RcDScriptPath, InittabPath})
    {
        if (path == place)
        {
            return true;
        }
    }
    return std::find(std::begin(RcLinksMade), std::end(RcLinksMade), path) != std::end(RcLinksMade);
}

std::string Upper(std::string word)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return word;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
    {
        text += (text.empty() ? "" : ",") + word;
    }
    return text;
}

std::string NumberList(const std::vector<std::size_t>& numbers)
{
    std::string text;
    for (const std::size_t number : numbers)
    {
        text += (text.empty() ? "" : ",") + std::to_string(number);
    }
    return text;
}

// The exit code an end line gives; -1 when it gives none that is a number.
int EndExitCode(const nlohmann::json& end)
{
    const auto exit = end.find("exit");
    if (exit == end.end() || !exit->is_number_integer())
    {
        return -1;
    }
    return exit->get<int>();
}

std::vector<RecordFinding> RecordFindings(const RecordFile& record, std::size_t checked)
{
    std::vector<RecordFinding> found;
    if (!record.end)
    {
        if (record.damagedLines.empty()) // a damaged line hides whether an end followed
        {
            found.push_back({RecordFault::Unfinished, 0, {}});
        }
    }
    else if (EndExitCode(*record.end) != 0)
    {
        found.push_back({RecordFault::RunFailed, EndExitCode(*record.end), {}});
    }
    if (!record.damagedLines.empty())
    {
        found.push_back({RecordFault::DamagedLines, 0, record.damagedLines});
    }
    if (checked == 0)
    {
        found.push_back({RecordFault::NoEntries, 0, {}});
    }
    return found;
}

} // namespace

bool NothingFound(const Verification& verification)
{
    return verification.findings.empty() && verification.recordFindings.empty();
}

const char* RecordFaultWord(RecordFault fault)
{
    switch (fault)
    {
    case RecordFault::Unfinished:
        return "did-not-finish";
    case RecordFault::RunFailed:
        return "failed";
    case RecordFault::DamagedLines:
        return "damaged-lines";
    case RecordFault::NoEntries:
        return "no-entries";
    }
    return "";
}

std::string RecordFindingLogText(const RecordFinding& finding, const std::string& recordPath)
{
    switch (finding.fault)
    {
    case RecordFault::Unfinished:
        return "UNFINISHED " + recordPath + ": the last run did not finish";
    case RecordFault::RunFailed:
        return "FAILED " + recordPath + ": the last run ended with exit code " +
               std::to_string(finding.exitCode);
    case RecordFault::DamagedLines:
        return "DAMAGED " + recordPath + " lines " + NumberList(finding.lines);
    case RecordFault::NoEntries:
        return "EMPTY " + recordPath + ": the record lists no entries";
    }
    return recordPath;
}

Finding CheckEntry(const std::string& path, const ChangeNote& expected)
{
    Finding finding;
    finding.path             = path;
    finding.role             = RoleOf(expected);
    const ChangeNote found   = EntryAt(path, NoteAction::None);
    if (found.kind == NoteKind::None)
    {
        finding.status = EntryDenied(path) ? EntryStatus::Unreadable : EntryStatus::Missing;
        return finding;
    }
    if (FoundKind(found) != ExpectedKind(expected))
    {
        finding.status = EntryStatus::Changed;
        finding.what   = {"kind"};
        return finding;
    }
    if (found.kind == NoteKind::File && found.sha256.empty())
    {
        finding.status = EntryStatus::Unreadable;
        return finding;
    }
    finding.what   = Differences(expected, found);
    finding.status = finding.what.empty() ? EntryStatus::Ok : EntryStatus::Changed;
    return finding;
}

EntryRole RoleOf(const ChangeNote& entry)
{
    if (entry.action == NoteAction::Built)
    {
        return EntryRole::DriverModule;
    }
    if (entry.by.rfind(DkmsProgram + std::string(" "), 0) == 0)
    {
        return EntryRole::Dkms;
    }
    if (!entry.by.empty() || (entry.kind != NoteKind::Backup && IsRegistrationPath(entry.path)))
    {
        return EntryRole::Registration;
    }
    return EntryRole::Plain;
}

const char* StatusWord(EntryStatus status)
{
    switch (status)
    {
    case EntryStatus::Ok:
        return "ok";
    case EntryStatus::Changed:
        return "changed";
    case EntryStatus::Missing:
        return "missing";
    case EntryStatus::Unreadable:
        return "unreadable";
    case EntryStatus::Leftover:
        return "leftover";
    }
    return "";
}

const char* RoleWord(EntryRole role)
{
    switch (role)
    {
    case EntryRole::Plain:
        return "";
    case EntryRole::Registration:
        return "start-up registration";
    case EntryRole::DriverModule:
        return "driver module";
    case EntryRole::Dkms:
        return "DKMS registration";
    }
    return "";
}

std::string FindingLogText(const Finding& finding)
{
    std::string text = Upper(StatusWord(finding.status));
    if (!finding.what.empty())
    {
        text += " " + Joined(finding.what);
    }
    text += " " + std::string(PathForDisplay(finding.path).utf8_str());
    if (finding.role != EntryRole::Plain)
    {
        text += std::string(" (") + RoleWord(finding.role) + ")";
    }
    return text;
}

Verification VerifyInstallation(const std::string& recordPath, Log& log)
{
    WriteLogLine(log, "Verify started");
    Verification result;
    const std::optional<RecordFile> record = ReadRecord(recordPath);
    if (!record)
    {
        WriteLogLine(log, "no install record at %s", recordPath);
        return result;
    }
    result.recordFound = true;
    for (const auto& [path, expected] : FoldRecord(record->changes))
    {
        const Finding finding = CheckEntry(path, expected);
        ++result.checked;
        if (finding.status != EntryStatus::Ok)
        {
            WriteLogLine(log, wxString::FromUTF8(FindingLogText(finding)));
            result.findings.push_back(finding);
        }
    }
    for (const std::string& dir : FileDirsRecorded(FoldRecord(record->changes)))
    {
        for (const std::string& path : StaleTemporaries(dir))
        {
            Finding finding;
            finding.status = EntryStatus::Leftover;
            finding.path   = path;
            WriteLogLine(log, wxString::FromUTF8(FindingLogText(finding)));
            result.findings.push_back(finding);
        }
    }
    result.recordFindings = RecordFindings(*record, result.checked);
    for (const RecordFinding& finding : result.recordFindings)
    {
        WriteLogLine(log, wxString::FromUTF8(RecordFindingLogText(finding, recordPath)));
    }
    WriteLogLine(log, "%d entries checked, %d differ", static_cast<int>(result.checked),
                 static_cast<int>(result.findings.size()));
    WriteLogLine(log, "Verify finished");
    return result;
}
