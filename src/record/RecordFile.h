// An install record read back, and folded into the state the runs it tells of left.
#pragma once

#include "host/ChangeNotes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A record as read back: the header, the changes in order, the end line of a run that ended.
struct RecordFile
{
    nlohmann::json header;
    std::vector<ChangeNote> changes;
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
std::map<std::string, ChangeNote> FoldRecord(const std::vector<ChangeNote>& changes);

// The directories that hold the plain files a folded record expects, sorted, each once.
std::vector<std::string> FileDirsRecorded(const std::map<std::string, ChangeNote>& fold);

// True when the entry, as a folded record has it, is a plain file the installation wrote.
bool IsWrittenFile(const ChangeNote& change);
