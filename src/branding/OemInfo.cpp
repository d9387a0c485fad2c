// The branding values: the product title from oeminfo.dat and the maker's built-in details.
#include "branding/OemInfo.h"

#include "app/BuildSettings.h"
#include "flow/Installer.h"
#include "host/PackageDir.h"
#include "host/SystemPaths.h"

#include <wx/fileconf.h>
#include <wx/filename.h>

namespace
{

constexpr const char* DefaultProductTitle = "VarnoX ISDN";
constexpr const char* MakerName           = "Kestrin Aktiengesellschaft";
constexpr const char* MakerYear           = "2019";

} // namespace

wxString ReadProductTitle(const wxString& path)
{
    // A relative path is taken relative to the home directory, as wxFileConfig does it;
    // a missing file reads as an empty one and nothing is ever written back.
    wxFileConfig config(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE);
    wxString title;
    config.Read("/OEM/AppTitle", &title, DefaultProductTitle);
    return title;
}

void Installer::InitOemInfo()
{
    Placeholders["OEMPRODUCT"] =
        ReadProductTitle(PackagePath(OemInfoFileName)) + SETUP_VERSION_TEXT;
    Placeholders["OEMMAIL"] = SETUP_OEM_MAIL;
    Placeholders["OEMURL"]  = SETUP_OEM_URL;
    Placeholders["OEMYEAR"] = MakerYear;
    Placeholders["OEMNAME"] = MakerName;
}

void Installer::LoadOemInfo(const wxString& dir)
{
    const wxString title       = ReadProductTitle(wxFileName(dir, OemInfoFileName).GetFullPath());
    OemInfoDir                 = dir;
    Placeholders["OEMPRODUCT"] = title + SETUP_VERSION_TEXT;
}
