// Runs the payload's archive walk over any bytes inside a temp directory.
#include "ArchiveWalkHarness.h"

#include "host/PackageDir.h"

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

const char* const TargetNames[] = {"t0", "t1", "t1/de", "t1/en", "t1/build"};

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
    previousPackageDir = GetPackageDir();
    InitPackageDir(inner + "/pkg/");
    previousHome = wxGetenv("HOME");
    wxSetEnv("HOME", inner); // the installer's log goes there
    previousCwd = wxGetCwd();
    installer.reset(new Installer(Install));
    installer->ComponentMask = Driver | ConsoleTools | GuiTools;
    installer->PlatformFlags = X86 | X86_64 | Gtk12 | Gtk20;
    installer->TargetDirs.Add(wxString()); // the working directory, t0
    for (size_t n = 1; n < WXSIZEOF(TargetNames); ++n)
    {
        installer->TargetDirs.Add(inner + "/" + TargetNames[n]);
    }
    ClearTargets();
}

ArchiveWalkHarness::~ArchiveWalkHarness()
{
    installer.reset();
    wxSetWorkingDirectory(previousCwd);
    wxSetEnv("HOME", previousHome);
    InitPackageDir(previousPackageDir + "/");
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
    result.size         = installer->PayloadSize();
    result.copied       = installer->UICopyFiles();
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
    installer->SetupLog.Flush();
    truncate(installer->SetupLog.Path().fn_str(), 0); // appends go on at the new end
}
