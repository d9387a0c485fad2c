// The branding values: the product title from oeminfo.dat and the maker's built-in details.
#pragma once

#include <wx/string.h>

// The title in "/OEM/AppTitle" of the branding file at path, or the default product name.
wxString ReadProductTitle(const wxString& path);
