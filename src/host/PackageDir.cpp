// The directory of the installation package and the paths of the files in it.
#include "host/PackageDir.h"

#include "host/SystemPaths.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

namespace
{

wxString PackageDir;

} // namespace

void InitPackageDir(const wxString& value)
{
    PackageDir = value;
    if (PackageDir.empty())
    {
        PackageDir = wxStandardPaths::Get().GetExecutablePath();
    }
    // The last component always goes: a file in the package, or the directory with a "/".
    PackageDir = wxFileName(PackageDir).GetPath(wxPATH_GET_VOLUME);
}

wxString GetPackageDir()
{
    return PackageDir;
}

wxString PackagePath(const wxString& name)
{
    return PathIn(PackageDir, name);
}

wxArrayString ReadKernelSeries(const wxString& packageDir)
{
    wxArrayString series;
    wxFFile file;
    wxString text;
    const wxString path = PathIn(packageDir, KernelSeriesFileName);
    const wxLogNull quiet; // an unreadable file names no series, without a word on stderr
    if (wxFileName::FileExists(path) && file.Open(path, "r") && file.ReadAll(&text, wxConvUTF8))
    {
        series = wxStringTokenize(text, " \t\r\n", wxTOKEN_STRTOK);
    }
    return series;
}

wxString PathIn(const wxString& dir, const wxString& name)
{
    return wxFileName(dir, name).GetFullPath();
}

wxString PathIn(const wxString& dir, const wxString& subDir, const wxString& name)
{
    wxFileName path(dir, name);
    path.AppendDir(subDir);
    return path.GetFullPath();
}
