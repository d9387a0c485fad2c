// What the payload stages take from which archive, and where the entries go.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

struct PayloadPlan
{
    wxString ArchivePath;        // the package's data.zip
    std::uint32_t ComponentMask; // Component bits the run selected
    std::uint32_t PlatformFlags; // Platform bits this system has
    wxArrayString TargetDirs;    // by an entry's TargetIndex, see MakeTargetDirs
};
