// The modification time of a payload entry, from its UTC timestamp when the archive carries one.
#pragma once

#include <wx/datetime.h>
#include <wx/zipstrm.h>

// The entry's modification time: the extended timestamp field (0x5455, UTC) when the entry has
// one, else the DOS time that the reader took as local time.
wxDateTime EntryModificationTime(const wxZipEntry& entry);
