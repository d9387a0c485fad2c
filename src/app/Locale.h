// The language of the run and the message catalogs of the package.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

// Chooses the language (the system's when the package has a directory for it, else English),
// sets the libc locale and registers the catalogs found below packageDir.
void InitLocale(wxLocale& locale, const wxString& packageDir);
