// Runs the payload's archive walk (required space and copy) over any bytes inside a temp directory;
// shared by the fuzz target and the regression test of its findings.
#pragma once

#include "host/Log.h"
#include "payload/CopyFiles.h"
#include "payload/PayloadPlan.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// What one walk over an archive gave.
struct WalkResult
{
    std::int64_t size; // PayloadSize
    bool copied;       // UICopyFiles
    bool stayedInside; // nothing appeared beside the walk's own directory
};

// A temp directory "outer/inner": the package directory and the five target directories lie in
// inner (index 0 is the working directory) with the log, outer holds nothing else.
class ArchiveWalkHarness
{
public:
    ArchiveWalkHarness();
    ~ArchiveWalkHarness();

    // Writes bytes as the package's data.zip, sizes and copies it with every component and
    // platform selected, then empties the target directories again.
    WalkResult Walk(const void* data, std::size_t size);

private:
    bool OnlyInnerInOuter() const;
    void ClearTargets();

    wxString outer;
    wxString inner;
    wxString previousCwd;
    PayloadPlan plan;
    Log log;

    ArchiveWalkHarness(const ArchiveWalkHarness&)            = delete;
    ArchiveWalkHarness& operator=(const ArchiveWalkHarness&) = delete;
};
