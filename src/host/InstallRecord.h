// The install record: one JSON line per change an installation made, written as it happens
// into the installation directory, read back by the next installation and by a verification.
#pragma once

#include "host/Log.h"

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One line of kind "change"; the fields a kind does not use stay empty.
struct RecordChange
{
    std::string kind, action, path;
    std::optional<std::int64_t> size;
    std::string sha256, mode, target, backup, command, by;
    std::optional<int> uid, gid, status;
};

// A record as read back: the header, the changes in order, the end line of a run that ended.
struct RecordFile
{
    nlohmann::json header;
    std::vector<RecordChange> changes;
    std::optional<nlohmann::json> end;
    // The numbers (from 1) of the lines that are no change or end line, and of any line after
    // the end line; a line after a damaged one is counted only when it is damaged too.
    std::vector<std::size_t> damagedLines;
};

// The record at path; nullopt when it is missing, unreadable or does not start with a header.
// Nothing after a damaged line is taken; what came before it is kept.
std::optional<RecordFile> ReadRecord(const std::string& path);

// The expected state after a run: path -> the entry that decides it. Only entries that expect
// something to be there: file/directory/link/edited created|replaced|built|edited, and for a
// "backup" entry not restored later, its backup place expecting a file/link with that content.
std::map<std::string, RecordChange> FoldRecord(const std::vector<RecordChange>& changes);

// The directories that hold the plain files a folded record expects, sorted, each once.
std::vector<std::string> FileDirsRecorded(const std::map<std::string, RecordChange>& fold);

// The lowercase hex SHA-256 of the plain file at path (a link is not followed); "" when it
// cannot be read.
std::string FileSha256(const std::string& path);
// The same for the plain file path leads to, through links: an input of the run, never a place
// it writes (the package's payload, which may be a link into a shared store).
std::string FileSha256Through(const std::string& path);
// FileSha256's work with openFlags added to open's (O_NOFOLLOW or 0).
std::string FileSha256Of(const std::string& path, int openFlags);

nlohmann::json ToJson(const RecordChange& change);
// The change a line's object describes; fields of the wrong type are left empty.
RecordChange ChangeFromJson(const nlohmann::json& line);

// An incremental SHA-256; calls nothing of wxWidgets, so the copy's workers may use it.
class Sha256
{
public:
    Sha256();
    void Update(const void* bytes, std::size_t count);
    // The digest of everything given so far, as 64 lowercase hex digits.
    std::string HexDigest();

private:
    sha256_ctx context;
};

// Time as the record writes it: UTC, "2026-12-16T15:00:00Z".
std::string RecordTime(std::time_t time);

// The header line's object.
struct RecordHeader
{
    std::string version, title, kernel, machine;
    std::vector<std::string> options;
    std::time_t started;
    std::string runId;
    nlohmann::json package;              // the package's identity (PackageIdentity's form)
    std::vector<std::string> components; // the components chosen: "driver", "console", "gui"
};
nlohmann::json HeaderJson(const RecordHeader& header);

// What is at path now, as a change of kind "file" (size, digest, mode, owner), "directory"
// (mode, owner) or "link" (target), with action; kind is empty when nothing is there.
RecordChange DescribeEntry(const std::string& path, const std::string& action);

// The record of one run, written to filePath line by line as the run goes. Lines wait in memory
// while the file's directory does not exist yet; the file is made at the first line after it
// does, and from then on the file alone holds them. Should the file be deleted meanwhile, the
// lines go on into the deleted file, still open, and it is made anew, with every line so far,
// only in a directory made since (the installation's directory made again after its removal).
// A record that cannot be written logs one line and otherwise stays silent.
class InstallRecord
{
public:
    InstallRecord(const std::string& filePath, Log& log);
    ~InstallRecord();

    // Reads what an earlier installation recorded at filePath, then starts this run's record
    // there with header.
    void Begin(const RecordHeader& header);
    // Paths are made absolute against the working directory.
    void Note(RecordChange change);
    void End(int exitCode);

    const std::string& FilePath() const
    {
        return path;
    }
    // What the earlier installation expected, its record as Begin read it folded (FoldRecord);
    // empty without one.
    const std::map<std::string, RecordChange>& PreviousFold() const
    {
        return previousFold;
    }
    // True when the plain file at path is one the earlier installation wrote, unchanged since,
    // and not one this run put back from the backup area.
    bool IsPreviousInstallationFile(const std::string& filePath) const;
    // Notes the directory at path as replaced unless this run noted it before; see the free
    // function NoteKeptDirectory.
    void NoteKept(const std::string& path);
    // Notes again, as the earlier installation recorded them, its entries at path and below
    // that are still there; see the free function NoteKeptEntries.
    void NoteKeptEntries(const std::string& path);
    // Paths this run created and did not remove since, sorted.
    std::vector<std::string> CreatedPaths() const;
    // True when Begin found an earlier installation's record.
    bool FoundPrevious() const
    {
        return foundPrevious;
    }
    // True once this run noted a change, whether or not the file still holds it.
    bool NotedAnyChange() const
    {
        return notedChanges > 0;
    }

private:
    void Add(const nlohmann::json& line);
    bool FileIsCurrent();
    bool OpenWithLinesSoFar();
    bool WriteLinesSoFar(FILE* to);
    void CloseFile();
    void WriteFailed();

    std::string path;
    Log& log;
    FILE* file = nullptr;
    std::vector<std::string> waitingLines; // until the file is made the first time
    std::set<std::string> created;
    std::set<std::string> restored;                   // by this run, from the backup area
    std::set<std::string> noted;                      // every path this run noted
    std::map<std::string, RecordChange> previousFold; // of the earlier installation's record
    // The directory the file was deleted from: no file is made there again.
    std::optional<std::pair<dev_t, ino_t>> abandonedDir;
    std::pair<dev_t, ino_t> fileDir{};
    bool failureLogged       = false;
    bool foundPrevious       = false;
    std::size_t notedChanges = 0;

    InstallRecord(const InstallRecord&)            = delete;
    InstallRecord& operator=(const InstallRecord&) = delete;
};

// The record of the running installation; null when the run keeps none (an uninstall, a test).
extern InstallRecord* ActiveRecord;

// Notes change in the active record, if there is one.
void NoteChange(const RecordChange& change);

// True when a record is active and path is not its own file: only then is a change noted.
bool Recording(const std::string& path);

// For the host's functions that change the file system. Each does nothing without a record.
// "file", "directory" or "link" for what is at path; empty when nothing is there or no record
// is active.
std::string RecordedKind(const std::string& path);
// Notes what is at path now with action, see DescribeEntry.
void NoteEntry(const std::string& path, const std::string& action);
// Notes the directory at path as replaced when the earlier installation made it and this run
// keeps it (a re-install's removal step leaves the installation directory): once per run, so
// that the record names every entry of the installation.
void NoteKeptDirectory(const std::string& path);
// Notes again what the earlier installation recorded at path and below, for the entries still
// there: a re-install keeps them as they stand (another kernel's build), so the record names them
// as the earlier one did, and a verification still finds what changed since.
void NoteKeptEntries(const std::string& path);
// Notes the file at path as created, without its size and digest: others write to it later.
void NoteLogFile(const std::string& path);
// Notes that the entry of kind at path was removed, if it is gone; nothing when kind is empty.
void NoteRemoved(const std::string& path, const std::string& kind);
// Notes a command that ran and the status it ended with.
void NoteCommandRun(const std::string& commandLine, int status);
