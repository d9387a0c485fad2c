// Zip archives written byte by byte, in shapes the library's writer does not make: sizes and
// offsets past 4 GiB, unused gigabytes left as a hole in a sparse file, tens of thousands of
// entries.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry; every record of it carries its sizes and offset in zip64 fields.
struct RawEntry
{
    std::string name;
    std::string data;            // the bytes as stored (deflated or not)
    std::uint64_t gapBefore = 0; // unused bytes in front of the entry, a hole in the file
    std::uint64_t size      = 0; // bytes the entry unpacks to
    std::uint32_t crc       = 0; // CRC-32 of those bytes
    bool deflated           = false;
    int mode                = 0644;
};

// Writes the entries as an archive at path, with zip64 end records.
void WriteRawArchive(const wxString& path, const std::vector<RawEntry>& entries);

// A stored entry of data.
RawEntry StoredEntry(const std::string& name, const std::string& data);

struct EntryJob;
struct ListedEntry;
// The job the copy makes of a listed entry of the archive open as archive, to be written to path:
// its local header read, which must carry the entry's name.
EntryJob JobForListedEntry(int archive, const ListedEntry& entry, const std::string& path);
