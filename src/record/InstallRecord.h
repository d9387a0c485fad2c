// The install record of this run: one JSON line per change the installation makes, written as
// it happens into the installation directory (the format: record/RecordLine.h), read back by
// the next installation and by a verification (record/RecordFile.h).
#pragma once

#include "host/ChangeNotes.h"
#include "host/Files.h"
#include "host/Log.h"
#include "record/RecordFile.h"
#include "record/RecordLine.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The record of one run, written to filePath line by line as the run goes. Lines wait in memory
// while the file's directory does not exist yet; the file is made at the first line after it
// does, and from then on the file alone holds them. Should the file be deleted meanwhile, the
// lines go on into the deleted file, still open, and it is made anew, with every line so far,
// only in a directory made since (the installation's directory made again after its removal).
// A record that cannot be written logs one line and otherwise stays silent.
class InstallRecord : public ChangeNotes
{
public:
    InstallRecord(const std::string& filePath, Log& log);
    ~InstallRecord() override;

    // Reads what an earlier installation recorded at filePath, then starts this run's record
    // there with header.
    void Begin(const RecordHeader& header);
    bool Notes(const std::string& path) const override;
    // Paths are made absolute against the working directory. A kept directory is noted as
    // replaced when the earlier installation made it and this run did not note it before: once
    // per run, so that the record names every entry of the installation. Kept entries below a
    // path are noted again as the earlier installation recorded them, where they still stand.
    void Note(const ChangeNote& change) override;
    void End(int exitCode);

    const std::string& FilePath() const
    {
        return path;
    }
    // What the earlier installation expected, its record as Begin read it folded (FoldRecord);
    // empty without one.
    const std::map<std::string, ChangeNote>& PreviousFold() const
    {
        return previousFold;
    }
    // The plain files the earlier installation wrote, with the digests it wrote them with; none
    // that this run put back from the backup area.
    WrittenDigests EarlierWrittenFiles() const;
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
    bool KeptDirectoryToNote(const std::string& path) const;
    void NoteKeptEntries(const std::string& path);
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
    std::set<std::string> restored;                 // by this run, from the backup area
    std::set<std::string> noted;                    // every path this run noted
    std::map<std::string, ChangeNote> previousFold; // of the earlier installation's record
    // The directory the file was deleted from: no file is made there again.
    std::optional<std::pair<dev_t, ino_t>> abandonedDir;
    std::pair<dev_t, ino_t> fileDir{};
    bool failureLogged       = false;
    bool foundPrevious       = false;
    std::size_t notedChanges = 0;

    InstallRecord(const InstallRecord&)            = delete;
    InstallRecord& operator=(const InstallRecord&) = delete;
};
