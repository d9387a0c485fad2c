// Writes the selected payload entries into their target directories: the archive's directory
// listed once, the entries unpacked on worker threads, announced and logged in archive order.
#include "payload/CopyFiles.h"

#include "host/Files.h"
#include "payload/CopyEngine.h"
#include "payload/EntryName.h"
#include "payload/LocalHeader.h"
#include "payload/PayloadListing.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Two workers: one can inflate a big entry while the other writes the small ones around it.
constexpr unsigned WorkerCount = 2;

constexpr int EncryptedFlag = 1; // first general purpose flag

// The library's own complaint when it could not create a file, in the library's catalog; the
// copy repeats it on standard error where the library used to say it.
const char* const LibraryCreateError = "can't create file '%s'";

// The archive file open for reads at any offset, closed with the object.
class ArchiveFile
{
public:
    explicit ArchiveFile(const wxString& path) : fd(open(path.fn_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ArchiveFile()
    {
        if (fd >= 0)
        {
            close(fd);
        }
    }
    const int fd;

    ArchiveFile(const ArchiveFile&)            = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
};

// The entry's permission bits, kept by archives made on Unix in the upper attribute bits; setuid,
// setgid and sticky never come from an archive.
unsigned EntryMode(const ListedEntry& entry)
{
    return (entry.ExternalAttributes >> 16) & 0777;
}

// The path of an entry's file, its directory made first with all parents unless made before in
// this copy; a path relative to the working directory when dir is empty.
wxString MakeTargetPath(const wxString& dir, const wxString& fileName, std::set<wxString>& made)
{
    if (made.insert(dir).second)
    {
        MakeDirectories(dir);
    }
    return wxFileName(dir, fileName).GetFullPath();
}

// Fills job for the entry's file at path; false when the entry cannot be unpacked: encrypted, an
// unknown method, no local header where the directory points, or a local header of another name.
bool PrepareJob(int archive, const ListedEntry& entry, const wxString& path, EntryJob& job,
                LocalHeader& header)
{
    if ((entry.Flags & EncryptedFlag) ||
        (entry.Method != wxZIP_METHOD_STORE && entry.Method != wxZIP_METHOD_DEFLATE) ||
        !ReadLocalHeader(archive, entry.HeaderOffset, header) ||
        !LocalNameMatches(header, entry.Name))
    {
        return false;
    }
    job.Path           = std::string(path.fn_str()); // empty when the name has no spelling here
    job.Mode           = EntryMode(entry);
    job.Time           = entry.Time;
    job.Deflated       = entry.Method == wxZIP_METHOD_DEFLATE;
    job.DataOffset     = header.DataOffset;
    job.CompressedSize = entry.CompressedSize;
    job.Size           = entry.Size;
    job.Crc            = entry.Crc;
    return true;
}

// True when the local header at the entry's offset carries the entry's name. Checked for the
// entries not copied too: a directory record damaged out of the selection would otherwise drop
// its file without a word.
bool LocalHeaderAgrees(int archive, const ListedEntry& entry)
{
    LocalHeader header;
    return ReadLocalHeader(archive, entry.HeaderOffset, header) &&
           LocalNameMatches(header, entry.Name);
}

// True when an entry whose directory name came out empty has a name after all, but one that is
// no text: the reader drops such a name in a UTF-8 locale, so that the file would go missing.
bool HasUndecodableName(int archive, const ListedEntry& entry)
{
    LocalHeader header;
    return ReadLocalHeader(archive, entry.HeaderOffset, header) && !IsUtf8(header.RawName);
}

// The entry's path for the log line of its failure; a name that is no text, which no locale can
// show, as the name's bytes instead.
wxString NameForLog(const LocalHeader& header, const wxString& path)
{
    return IsUtf8(header.RawName) ? path : RawNameForLog(header.RawName);
}

// The workers of one copy and its log, whose lines keep archive order although entries finish
// in any order.
class CopyRun
{
public:
    CopyRun(int archive, Log& log) : workers(archive, WorkerCount), log(log) {}

    void WaitForFreeWorker()
    {
        workers.WaitForFreeWorker();
        LogFinished(false);
    }

    // Starts the entry now and reports it when its turn comes, see Announce.
    std::size_t StartAhead(EntryJob job)
    {
        startedAny = true;
        return workers.Start(std::move(job));
    }

    // Reports the entry started ahead as number after the entries announced so far; replaced
    // when something was at path before.
    void Announce(std::size_t number, const wxString& path, bool replaced)
    {
        pending.push_back({number, path, replaced});
    }

    void Start(EntryJob job, const wxString& path, bool replaced)
    {
        Announce(StartAhead(std::move(job)), path, replaced);
    }

    // Waits for the entry started ahead as number, which is not to be reported.
    void Abandon(std::size_t number)
    {
        EntryResult result;
        workers.TakeResult(number, true, result);
    }

    // Waits while an announced entry still writes path: entries of one name are written one
    // after the other, so that the file ends as the later one.
    void WaitForPath(const wxString& path)
    {
        for (const Pending& entry : pending)
        {
            if (entry.Path == path)
            {
                LogFinished(true);
                return;
            }
        }
    }

    // Logs a failure of the current entry after those of the entries started before it.
    void Fail(const wxString& line)
    {
        LogFinished(true);
        WriteLogLine(log, line);
        result = false;
    }

    // Waits for every announced entry; true when all of them and no other failure were fine.
    bool Finish()
    {
        LogFinished(true);
        return result;
    }

    bool StartedAny() const
    {
        return startedAny;
    }

private:
    struct Pending
    {
        std::size_t Number;
        wxString Path;
        bool Replaced;
    };

    void LogFinished(bool wait)
    {
        EntryResult result;
        while (!pending.empty() && workers.TakeResult(pending.front().Number, wait, result))
        {
            Report(pending.front(), result);
            pending.pop_front();
        }
    }

    void Report(const Pending& entry, const EntryResult& entryResult)
    {
        const wxString& path = entry.Path;
        switch (entryResult.Outcome)
        {
        case EntryOutcome::Complete:
            NoteWrittenFile(std::string(path.fn_str()), entry.Replaced, entryResult.Written);
            return;
        case EntryOutcome::Cancelled: // only entries started ahead are given up, never reported
            return;
        case EntryOutcome::CreateFailed:
            wxLogSysError(entryResult.Error, wxGetTranslation(LibraryCreateError), path);
            WriteLogLine(log, "Couldn't create file %s", path);
            break;
        case EntryOutcome::WriteFailed:
            WriteLogLine(log, "Couldn't write file %s", path);
            break;
        case EntryOutcome::ExtractFailed:
            WriteLogLine(log, "Couldn't extract file %s", path);
            break;
        }
        result = false;
    }

    CopyWorkers workers;
    Log& log;
    std::deque<Pending> pending; // entries announced and not yet reported, in archive order
    bool startedAny = false;
    bool result     = true;
};

// Entries this big are worth unpacking ahead of their turn.
constexpr std::int64_t HeadStartMinimum = 8 << 20;

// The target path of a selected entry whose target index is valid; empty for any other entry.
wxString PlannedPath(const ListedEntry& entry, const PayloadPlan& plan)
{
    if (entry.Name.empty())
    {
        return wxString();
    }
    const EntryName name = SplitEntryName(entry.Name);
    if (!IsEntrySelected(name, plan.ComponentMask, plan.PlatformFlags) || name.TargetIndex < 0 ||
        name.TargetIndex >= static_cast<std::int64_t>(plan.TargetDirs.size()))
    {
        return wxString();
    }
    return wxFileName(plan.TargetDirs[name.TargetIndex], name.FileName).GetFullPath();
}

constexpr std::size_t NoEntry = std::size_t(-1);

// The entry that bounds the copy's time is the largest: its one stream can only be unpacked by
// one worker. Started first, it runs beside the smaller ones before it instead of alone after
// them. Returns its index; NoEntry when it is small, comes first anyway, or shares its path with
// another entry, whose files must then be written in archive order.
std::size_t ChooseHeadStart(const PayloadListing& listing, const PayloadPlan& plan)
{
    std::size_t largest       = NoEntry;
    std::size_t firstSelected = NoEntry;
    std::map<wxString, int> entriesPerPath;
    for (std::size_t index = 0; index < listing.Entries.size(); ++index)
    {
        const wxString path = PlannedPath(listing.Entries[index], plan);
        if (path.empty())
        {
            continue;
        }
        firstSelected = std::min(firstSelected, index);
        ++entriesPerPath[path];
        if (largest == NoEntry || listing.Entries[index].Size > listing.Entries[largest].Size)
        {
            largest = index;
        }
    }
    if (largest == NoEntry || largest == firstSelected ||
        listing.Entries[largest].Size < HeadStartMinimum ||
        entriesPerPath[PlannedPath(listing.Entries[largest], plan)] > 1)
    {
        return NoEntry;
    }
    return largest;
}

// The directories from dir upwards that do not exist yet, the deepest first.
std::vector<wxString> MissingDirectories(wxString dir)
{
    std::vector<wxString> missing;
    struct stat info;
    while (!dir.empty() && lstat(dir.fn_str(), &info) != 0)
    {
        missing.push_back(dir);
        dir = dir.BeforeLast('/');
    }
    return missing;
}

// The largest entry, unpacked ahead of its turn. Until its turn it is not reported, and when the
// copy stops before, it is given up: its file and the directories its start made are removed,
// leaving what a copy in archive order would have left.
class HeadStart
{
public:
    void Start(const PayloadListing& listing, const PayloadPlan& plan, int archive, CopyRun& run,
               std::set<wxString>& dirsMadeByCopy)
    {
        index = ChooseHeadStart(listing, plan);
        if (index == NoEntry)
        {
            return;
        }
        const ListedEntry& entry = listing.Entries[index];
        const EntryName name     = SplitEntryName(entry.Name);
        const wxString& dir      = plan.TargetDirs[name.TargetIndex];
        path                     = wxFileName(dir, name.FileName).GetFullPath();
        struct stat info;
        EntryJob job;
        LocalHeader header;
        // A file there already is only touched in its turn; a damaged entry is reported then.
        if (lstat(path.fn_str(), &info) == 0 || !PrepareJob(archive, entry, path, job, header))
        {
            index = NoEntry;
            return;
        }
        madeDirs = MissingDirectories(dir);
        MakeTargetPath(dir, name.FileName, dirsMadeByCopy);
        job.Cancel = &cancel;
        number     = run.StartAhead(std::move(job));
    }

    bool IsAt(std::size_t entryIndex) const
    {
        return index != NoEntry && entryIndex == index;
    }

    // Its turn has come: from now on it is reported like any other entry.
    void Announce(CopyRun& run)
    {
        run.Announce(number, path, false); // started only where nothing was
        index = NoEntry;
    }

    // The copy stops before its turn. The entries announced before it are written first: a
    // worker may not have made their files yet in the directories its start made, and only then
    // does an empty one tell that nothing else needs it.
    void Abandon(CopyRun& run)
    {
        if (index == NoEntry)
        {
            return;
        }
        cancel = true;
        run.Finish();
        run.Abandon(number);
        RemoveIfExists(path);
        for (const wxString& dir : madeDirs)
        {
            RemoveEmptyDirectory(dir);
        }
        index = NoEntry;
    }

private:
    std::size_t index  = NoEntry;
    std::size_t number = 0;
    wxString path;
    std::vector<wxString> madeDirs; // missing before its start, the deepest first
    std::atomic<bool> cancel{false};
};

// Walks the listing in archive order and hands each selected entry to the workers.
bool CopyEntries(const PayloadListing& listing, const PayloadPlan& plan, CopyProgress& progress,
                 Log& log)
{
    const ArchiveFile archiveFile(plan.ArchivePath);
    const int archive = archiveFile.fd;
    CopyRun run(archive, log);
    std::set<wxString> madeDirs;
    HeadStart headStart;
    headStart.Start(listing, plan, archive, run, madeDirs);
    bool directoryDamaged = false;
    for (std::size_t index = 0; index < listing.Entries.size(); ++index)
    {
        const ListedEntry& entry = listing.Entries[index];
        if (entry.Name.empty() && HasUndecodableName(archive, entry))
        {
            LocalHeader header;
            ReadLocalHeader(archive, entry.HeaderOffset, header);
            run.Fail(wxString::Format("Couldn't extract file %s", RawNameForLog(header.RawName)));
            continue;
        }
        const EntryName name = SplitEntryName(entry.Name);
        if (!IsEntrySelected(name, plan.ComponentMask, plan.PlatformFlags))
        {
            directoryDamaged = directoryDamaged || !LocalHeaderAgrees(archive, entry);
            continue;
        }
        if (name.TargetIndex < 0 || name.TargetIndex >= static_cast<std::int64_t>(plan.TargetDirs.size()))
        {
            run.Fail(wxString::Format("Invalid target index in %s", entry.Name));
            continue;
        }
        if (!headStart.IsAt(index))
        {
            run.WaitForFreeWorker(); // the entry is announced only when it is written soon
        }
        if (!progress.OnCopyProgress(entry.Name, index, listing.TotalEntries))
        {
            headStart.Abandon(run);
            run.Finish();
            WriteLogLine(log, "UICopyFiles returned FALSE");
            return false;
        }
        if (headStart.IsAt(index))
        {
            headStart.Announce(run);
            continue;
        }
        const wxString path =
            MakeTargetPath(plan.TargetDirs[name.TargetIndex], name.FileName, madeDirs);
        EntryJob job;
        LocalHeader header;
        if (!PrepareJob(archive, entry, path, job, header))
        {
            run.Fail(wxString::Format("Couldn't extract file %s", NameForLog(header, path)));
            continue;
        }
        run.WaitForPath(path);
        run.Start(std::move(job), path, EntryExists(path));
    }
    headStart.Abandon(run); // nothing to do: the walk reached its turn
    bool result = run.Finish();
    // A signal that no later entry's announcement saw stops the copy as it would have there.
    if (run.StartedAny() && progress.CopyInterrupted())
    {
        WriteLogLine(log, "UICopyFiles returned FALSE");
        return false;
    }
    if (!listing.Complete || directoryDamaged)
    {
        WriteLogLine(log, "Couldn't read archive %s", plan.ArchivePath);
        result = false;
    }
    return result;
}

} // namespace

bool CopyPayload(const PayloadPlan& plan, CopyProgress& progress, Log& log)
{
    const PayloadListing listing = ListPayload(plan.ArchivePath);
    if (!listing.Opened)
    {
        return true; // no payload: nothing to copy, and the library has said why
    }
    if (HasOverlappingEntries(listing))
    {
        WriteLogLine(log, "Couldn't read archive %s", plan.ArchivePath);
        return false;
    }
    return CopyEntries(listing, plan, progress, log);
}
