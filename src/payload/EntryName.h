// The payload archive's entry names: where an entry goes, when it is wanted, and its file name.
#pragma once

#include <wx/string.h>

#include <cstdint>

// The four "/"-separated parts of an entry name; the three numbers are hexadecimal in the name.
struct EntryName
{
    long TargetIndex;   // index into Installer::TargetDirs
    long ComponentBits; // Component bits the entry belongs to
    long PlatformBits;  // Platform bits the entry needs, all of them
    wxString FileName;  // name of the file inside the target directory
};

// Splits an archive's internal entry name; a missing part is empty, a number without digits 0.
EntryName SplitEntryName(const wxString& internalName);

// True when the entry shares a component with componentMask and platformFlags has all its bits.
bool IsEntrySelected(const EntryName& name, std::uint32_t componentMask,
                     std::uint32_t platformFlags);
