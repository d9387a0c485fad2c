// The language of the run and the message catalogs of the package.
#include "app/Locale.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <clocale>
#include <cstring>

namespace
{

// A character type that always exists and can hold every text the program shows or logs.
constexpr const char* FallbackCharacterType = "C.UTF-8";

// The language to set: the system's when packageDir has a directory for it, else English.
int ChooseLanguage(const wxString& packageDir)
{
    const wxLanguageInfo* system = wxLocale::GetLanguageInfo(wxLANGUAGE_DEFAULT);
    if (system)
    {
        const wxString code = system->CanonicalName.BeforeFirst('_');
        if (wxDirExists(packageDir + wxFileName::GetPathSeparator() + code))
        {
            return wxLANGUAGE_DEFAULT;
        }
    }
    return wxLANGUAGE_ENGLISH;
}

// Whether libc still has the plain "C" character type, which converts no non-ASCII character.
bool HasPlainCharacterType()
{
    const char* current = setlocale(LC_CTYPE, nullptr);
    return current && (strcmp(current, "C") == 0 || strcmp(current, "POSIX") == 0);
}

} // namespace

void InitLocale(wxLocale& locale, const wxString& packageDir)
{
    const int language = ChooseLanguage(packageDir);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(packageDir);
    // A locale libc does not have is reported on standard error by the library. libc then
    // stays in "C", where every non-ASCII text, on the console and in the log, would be lost;
    // a UTF-8 character type keeps them, while the texts stay in the chosen language.
    if (!locale.Init(language, wxLOCALE_LOAD_DEFAULT) && HasPlainCharacterType())
    {
        setlocale(LC_CTYPE, FallbackCharacterType);
    }
    wxConvUI = &wxConvUTF8;
    locale.AddCatalog("setup", wxLANGUAGE_GERMAN, "UTF-8");
    locale.AddCatalog("wxstd", wxLANGUAGE_ENGLISH, "UTF-8");
}
