// Runs the payload's archive walk (required space and copy) over any bytes inside a temp directory;
// shared by the fuzz target and the regression test of its findings.
#pragma once

#include "flow/Installer.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// What one walk over an archive gave.
struct WalkResult
{
    std::int64_t size; // PayloadSize
    bool copied;       // UICopyFiles
    bool stayedInside; // nothing appeared beside the walk's own directory
};

// A temp directory "outer/inner": the package directory and the five target directories lie in
// inner (index 0 is the working directory), HOME points there, outer holds nothing else.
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
    wxString previousPackageDir;
    wxString previousHome;
    wxString previousCwd;
    std::unique_ptr<Installer> installer;

    ArchiveWalkHarness(const ArchiveWalkHarness&)            = delete;
    ArchiveWalkHarness& operator=(const ArchiveWalkHarness&) = delete;
};
