// A package with a payload archive made on the spot, and a plan to size and copy it, for the
// payload tests.
#include "PayloadFixture.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

// The modes and extra fields go into both what the zip stores and what a test reads back, so an
// entry differs from a default one only where its TestEntry says so.
void WriteTestArchive(const wxString& path, const std::vector<TestEntry>& entries)
{
    wxFileOutputStream file(path);
    wxZipOutputStream zip(file);
    for (const TestEntry& e : entries)
    {
        // The output stream takes ownership of the entry in PutNextEntry, so it is not deleted
        // here.
        wxZipEntry* entry = new wxZipEntry(e.name, e.time, e.data.size());
        entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
        // 0100000 marks a regular file: mode 0644 becomes 0100644, or 0x81a4, and lands in the
        // upper half as 0x81a40000. The cast comes before the shift because the result does not
        // fit a signed int.
        entry->SetExternalAttributes(static_cast<wxUint32>(0100000 | e.mode) << 16);
        entry->SetMethod(e.stored ? wxZIP_METHOD_STORE : wxZIP_METHOD_DEFLATE);
        if (!e.extra.empty())
        {
            entry->SetExtra(e.extra.data(), e.extra.size());
            entry->SetLocalExtra(e.extra.data(), e.extra.size());
        }
        zip.PutNextEntry(entry);
        zip.Write(e.data.data(), e.data.size());
    }
    zip.Close();
}

std::string TimestampField(unsigned seconds)
{
    std::string field = {'\x55', '\x54', 5, 0, 1}; // id, data size, flags: modification time
    // Low byte first: 1300000001 is 0x4d7c6d01 and is appended as 01 6d 7c 4d. With the flags byte
    // these four make up the data size of 5.
    for (int shift = 0; shift < 32; shift += 8)
    {
        field += static_cast<char>((seconds >> shift) & 0xff);
    }
    return field;
}

void PayloadFixture::SetUp()
{
    char pattern[] = "/tmp/setup-copy-XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern has to be a writable array.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    ASSERT_TRUE(wxMkdir(root + "/pkg"));
    previousCwd        = wxGetCwd();
    // A fixed umask keeps file modes from depending on the shell that runs the tests.
    previousUmask      = umask(022);
    // ArchivePath() builds on root, which must be set by now. No archive exists yet; a test writes
    // its own.
    plan.ArchivePath   = ArchivePath();
    plan.ComponentMask = Driver | ConsoleTools;
    plan.PlatformFlags = X86_64;
    plan.TargetDirs    = MakeTargetDirs(root + "/inst");
}

void PayloadFixture::TearDown()
{
    umask(previousUmask);
    wxSetWorkingDirectory(previousCwd);
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}
