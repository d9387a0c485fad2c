// The language of the run and the message catalogs of the package.
#include "app/Locale.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/translation.h>

void InitLocale(wxLocale& locale, const wxString& packageDir)
{
    int language = wxLANGUAGE_ENGLISH;
    const wxLanguageInfo* system = wxLocale::GetLanguageInfo(wxLANGUAGE_DEFAULT);
    if (system)
    {
        const wxString code = system->CanonicalName.BeforeFirst('_');
        if (wxDirExists(packageDir + wxFileName::GetPathSeparator() + code))
        {
            language = wxLANGUAGE_DEFAULT;
        }
    }
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(packageDir);
    locale.Init(language, wxLOCALE_LOAD_DEFAULT); // failures are reported on standard error
    wxConvUI = &wxConvUTF8;
    locale.AddCatalog("setup", wxLANGUAGE_GERMAN, "UTF-8");
    locale.AddCatalog("wxstd", wxLANGUAGE_ENGLISH, "UTF-8");
}
