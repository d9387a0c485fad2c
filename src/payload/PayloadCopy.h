// The copy of the selected payload entries into their target directories.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdio>

// The front end's part in the copy: it hears of each entry before the entry is written and
// carries the operator's interruption.
class CopyProgress
{
public:
    virtual ~CopyProgress() = default;
    // Called in archive order before the entry name (index of total, counted over all entries)
    // is written; false stops the copy there.
    virtual bool BeforeEntry(const wxString& name, int index, int total) = 0;
    // True once the run was interrupted; asked when the entries already started are written.
    virtual bool Interrupted() const = 0;
};

// What the run chose and where the five kinds of target go.
struct PayloadChoice
{
    std::uint32_t ComponentMask;
    std::uint32_t PlatformFlags;
    const wxArrayString& TargetDirs;
};

// Copies the selected entries of the archive at archivePath; true when every one was written
// whole. Each failure is logged; a missing archive copies nothing and succeeds.
bool CopyPayload(const wxString& archivePath, const PayloadChoice& choice, CopyProgress& progress,
                 FILE* log);

// The bytes the selected entries of the archive at archivePath will occupy; the entries before
// a part the reader cannot read when the archive is damaged, 0 when it is missing.
std::int64_t SelectedPayloadSize(const wxString& archivePath, std::uint32_t componentMask,
                                 std::uint32_t platformFlags);
