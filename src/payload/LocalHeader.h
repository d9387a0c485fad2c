// The local header in front of each entry's data, read straight from the archive file.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// What an entry's local header says about where its data starts and what it is called.
struct LocalHeader
{
    std::int64_t DataOffset; // first byte of the entry's data
    int Flags;               // general purpose flags; bit 11 marks a UTF-8 name
    std::string RawName;     // the name's bytes as stored
};

// Reads the local header at offset of the archive open as fd; false when there is none there.
bool ReadLocalHeader(int fd, std::int64_t offset, LocalHeader& header);

// True when the local header names the entry that the directory calls centralName.
bool LocalNameMatches(const LocalHeader& header, const wxString& centralName);
