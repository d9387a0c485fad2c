// Runs the payload's archive walk over any bytes inside a temp directory.
#include "ArchiveWalkHarness.h"

#include "payload/EntryName.h"
#include "payload/PayloadSize.h"

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdlib>
#include <unistd.h>

namespace
{

// Lets every entry be copied.
class AllowEveryEntry : public CopyProgress
{
public:
    bool OnCopyProgress(const wxString&, int, int) override
    {
        return true;
    }
};

} // namespace

ArchiveWalkHarness::ArchiveWalkHarness()
{
    char pattern[] = "/tmp/setup-walk-XXXXXX";
    if (!mkdtemp(pattern))
    {
        abort(); // nowhere to walk: neither the fuzzer nor the test can go on
    }
    outer = pattern;
    inner = outer + "/inner";
    wxMkdir(inner);
    wxMkdir(inner + "/pkg");
    previousCwd        = wxGetCwd();
    plan.ArchivePath   = inner + "/pkg/data.zip";
    plan.ComponentMask = Driver | ConsoleTools | GuiTools;
    plan.PlatformFlags = X86 | X86_64 | Gtk12 | Gtk20;
    plan.TargetDirs    = MakeTargetDirs(inner + "/t1"); // index 0 is the working directory, t0
    log.Open(inner + "/setup.log");
    ClearTargets();
}

ArchiveWalkHarness::~ArchiveWalkHarness()
{
    wxSetWorkingDirectory(previousCwd);
    wxFileName::Rmdir(outer, wxPATH_RMDIR_RECURSIVE);
}

WalkResult ArchiveWalkHarness::Walk(const void* data, std::size_t size)
{
    {
        wxFFile archive(inner + "/pkg/data.zip", "wb");
        archive.Write(data, size);
    }
    wxLogNull quiet; // the reader's complaints about damaged archives are expected here
    wxSetWorkingDirectory(inner + "/t0"); // the target of index 0, only while the walk runs
    WalkResult result;
    AllowEveryEntry progress;
    result.size         = PayloadSize(plan);
    result.copied       = CopyPayload(plan, progress, log);
    result.stayedInside = OnlyInnerInOuter();
    wxSetWorkingDirectory(previousCwd);
    ClearTargets();
    return result;
}

bool ArchiveWalkHarness::OnlyInnerInOuter() const
{
    wxDir dir(outer);
    wxString name;
    bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    int count = 0;
    for (; more; more = dir.GetNext(&name))
    {
        ++count;
        if (name != "inner")
        {
            return false;
        }
    }
    return count == 1;
}

void ArchiveWalkHarness::ClearTargets()
{
    wxFileName::Rmdir(inner + "/t0", wxPATH_RMDIR_RECURSIVE);
    wxFileName::Rmdir(inner + "/t1", wxPATH_RMDIR_RECURSIVE);
    wxMkdir(inner + "/t0");
    log.Flush();
    truncate(log.Path().fn_str(), 0); // appends go on at the new end
}
