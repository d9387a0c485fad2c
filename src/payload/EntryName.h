// The payload archive's entry names: where an entry goes, when it is wanted, and its file name.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

// The components an entry belongs to; a run selects some of them.
enum Component : std::uint32_t
{
    Driver       = 1,
    ConsoleTools = 2,
    GuiTools     = 4,
};

// The platform properties an entry needs; a system has some of them.
enum Platform : std::uint32_t
{
    X86    = 1,
    X86_64 = 2,
    Gtk12  = 4,
    Gtk20  = 8,
};

// The four "/"-separated parts of an entry name; the three numbers are hexadecimal in the name,
// read as 64 bits on every processor so that a 32-bit build selects the same entries.
struct EntryName
{
    std::int64_t TargetIndex;   // index into the target directories, see MakeTargetDirs
    std::int64_t ComponentBits; // Component bits the entry belongs to
    std::int64_t PlatformBits;  // Platform bits the entry needs, all of them
    wxString FileName;          // name of the file inside the target directory
};

// Splits an archive's internal entry name; a missing part is empty, a number without digits 0.
EntryName SplitEntryName(const wxString& internalName);

// True when the entry shares a component with componentMask and platformFlags has all its bits.
bool IsEntrySelected(const EntryName& name, std::uint32_t componentMask,
                     std::uint32_t platformFlags);

// The target directories by index: "" (the working directory), installDir and its catalog and
// build parts.
wxArrayString MakeTargetDirs(const wxString& installDir);
