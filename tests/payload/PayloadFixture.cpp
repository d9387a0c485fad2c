// A package with a payload archive made on the spot, and an installer to copy it, for the payload
// tests.
#include "PayloadFixture.h"

#include "host/PackageDir.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

void WriteTestArchive(const wxString& path, const std::vector<TestEntry>& entries)
{
    wxFileOutputStream file(path);
    wxZipOutputStream zip(file);
    for (const TestEntry& e : entries)
    {
        wxZipEntry* entry = new wxZipEntry(e.name, e.time, e.data.size());
        entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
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
    for (int shift = 0; shift < 32; shift += 8)
    {
        field += static_cast<char>((seconds >> shift) & 0xff);
    }
    return field;
}

std::string ReadWholeFile(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const wxString& path, const std::string& content)
{
    std::ofstream(path.fn_str(), std::ios::binary | std::ios::trunc) << content;
}

void PayloadFixture::SetUp()
{
    char pattern[] = "/tmp/setup-copy-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    ASSERT_TRUE(wxMkdir(root + "/pkg"));
    previousPackageDir = GetPackageDir();
    InitPackageDir(root + "/pkg/");
    previousHome = wxGetenv("HOME");
    wxSetEnv("HOME", root); // the installer's log: root/setup.log
    previousCwd   = wxGetCwd();
    previousUmask = umask(022);
    installer.reset(new RecordingInstaller);
    installer->ComponentMask  = Driver | ConsoleTools;
    installer->PlatformFlags  = X86_64;
    const wxString installDir = root + "/inst";
    for (const wxString& dir :
         {wxString(), installDir, installDir + "/de", installDir + "/en", installDir + "/build"})
    {
        installer->TargetDirs.Add(dir);
    }
}

void PayloadFixture::TearDown()
{
    installer.reset();
    umask(previousUmask);
    wxSetWorkingDirectory(previousCwd);
    wxSetEnv("HOME", previousHome);
    InitPackageDir(previousPackageDir + "/");
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}
