// Checks an installation against its record: every entry the record expects, as it is now.
#pragma once

#include "host/Log.h"
#include "record/RecordFile.h"

#include <cstddef>
#include <string>
#include <vector>

enum class EntryStatus
{
    Ok,
    Changed,    // there, but content, mode, owner, link target or kind differ
    Missing,    // nothing there
    Unreadable, // cannot be looked at or read by this user, so it cannot be confirmed
    Leftover,   // no entry of the installation: a pending file of a copy that was killed
};

// What an entry is for, so a finding names the parts an operator cares about.
enum class EntryRole
{
    Plain,
    Registration, // the start-up registration: unit, init script, rc and wants links, inittab
    DriverModule, // the kernel module the build made
    Dkms,         // the driver's registration with DKMS: its source link, the module it installed
};

struct Finding
{
    EntryStatus status = EntryStatus::Ok;
    std::string path;
    std::vector<std::string> what; // for Changed: "content", "mode", "owner", "target", "kind"
    EntryRole role = EntryRole::Plain;
};

// What makes a record itself untrustworthy, whatever its entries show.
enum class RecordFault
{
    Unfinished,   // the last run wrote no end line: it is still running, or was killed
    RunFailed,    // the last run ended with an exit code other than 0
    DamagedLines, // lines that cannot be read, or lines after the end line
    NoEntries,    // the record expects nothing at all
};

struct RecordFinding
{
    RecordFault fault = RecordFault::Unfinished;
    int exitCode      = 0;          // RunFailed: the code the run ended with (-1: none given)
    std::vector<std::size_t> lines; // DamagedLines: their numbers, from 1
};

struct Verification
{
    bool recordFound    = false; // false: no installation, or no record with a header
    std::size_t checked = 0;
    std::vector<Finding> findings;             // the entries that are not Ok, by path
    std::vector<RecordFinding> recordFindings; // what the record tells of itself, in fault order
};

// True when neither an entry nor the record itself gives a finding.
bool NothingFound(const Verification& verification);

// Reads the record at recordPath and checks each expected entry against the system, touching
// nothing and following no link; writes each finding and the count to the log.
Verification VerifyInstallation(const std::string& recordPath, Log& log);

// How the entry at path compares with expected, the entry that decided it in the record.
Finding CheckEntry(const std::string& path, const ChangeNote& expected);

// What a record entry is for.
EntryRole RoleOf(const ChangeNote& entry);

// The fixed English words of the report and the log.
// "ok", "changed", "missing", "unreadable", "leftover"
const char* StatusWord(EntryStatus status);
// "", "start-up registration", "driver module", "DKMS registration"
const char* RoleWord(EntryRole role);

// One finding as the log gives it: "CHANGED content,mode /usr/include/capi20.h".
std::string FindingLogText(const Finding& finding);

// The fixed English word of a record fault: "did-not-finish", "failed", "damaged-lines",
// "no-entries".
const char* RecordFaultWord(RecordFault fault);

// A record finding as the log gives it: "DAMAGED /usr/lib/varnox/install-record.jsonl lines 2,5".
std::string RecordFindingLogText(const RecordFinding& finding, const std::string& recordPath);
