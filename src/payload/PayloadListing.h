// The payload archive's directory, listed once by the zip reader for the space walk and the copy.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <vector>

// One entry as the archive's central directory describes it.
struct ListedEntry
{
    wxString Name;                    // internal name, "/" between its parts
    std::int64_t HeaderOffset;        // where the entry's local header starts
    std::int64_t CompressedSize;      // bytes of data after the local header
    std::int64_t Size;                // bytes the entry unpacks to
    int Method;                       // 0 stored, 8 deflated; others cannot be unpacked
    int Flags;                        // general purpose flags; bit 0 marks an encrypted entry
    std::uint32_t Crc;                // CRC-32 of the unpacked bytes
    std::uint32_t ExternalAttributes; // the Unix mode in the upper 16 bits
    std::time_t Time;                 // modification time
};

// What the reader found in the archive.
struct PayloadListing
{
    bool Opened      = false; // false: missing or unreadable, and the reader has said why
    bool Complete    = false; // the walk reached the directory's end, not a part it cannot read
    int TotalEntries = 0;     // the number the archive records, as the reader reports it
    std::vector<ListedEntry> Entries;
};

// Lists every entry of the archive at path in archive order; entry data is not read.
PayloadListing ListPayload(const wxString& path);

// True when two entries claim the same bytes of the archive: a header shared, or an entry's
// header and data running into the next one's header.
bool HasOverlappingEntries(const PayloadListing& listing);
