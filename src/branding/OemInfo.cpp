// The branding values: the product title from oeminfo.dat and the maker's built-in details.
#include "branding/OemInfo.h"

#include "branding/BuildSettings.h"

#include <wx/fileconf.h>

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

OemInfo MakeOemInfo(const wxString& path)
{
    OemInfo values;
    LoadProductTitle(values, path);
    values["OEMMAIL"] = SETUP_OEM_MAIL;
    values["OEMURL"]  = SETUP_OEM_URL;
    values["OEMYEAR"] = MakerYear;
    values["OEMNAME"] = MakerName;
    return values;
}

void LoadProductTitle(OemInfo& values, const wxString& path)
{
    values["OEMPRODUCT"] = ReadProductTitle(path) + SETUP_VERSION_TEXT;
}
