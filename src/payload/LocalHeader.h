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

// True when the local header names the entry that the directory calls centralName. A name whose
// bytes are no UTF-8 text never matches, in any locale: the reader would lose or garble it.
bool LocalNameMatches(const LocalHeader& header, const wxString& centralName);

// True when bytes are well-formed UTF-8 (ASCII included).
bool IsUtf8(const std::string& bytes);

// The name's bytes for a log line: ASCII as it is, every other byte as \xNN.
wxString RawNameForLog(const std::string& bytes);
