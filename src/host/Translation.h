// Format texts translated so that a catalog can never mismatch them with their arguments.
#pragma once

#include <wx/string.h>

// The translation of the printf-style text format, or format itself when the translation's
// conversions are not exactly format's: a catalog's "%n" or an extra "%s" would otherwise crash
// the run or print stack memory.
wxString TranslatedFormat(const wxString& format);

// Whether a and b hold the same conversions in the same order ("%%" is none).
bool SameConversions(const wxString& a, const wxString& b);
