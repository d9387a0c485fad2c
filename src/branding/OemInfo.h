// The branding values: the product title from oeminfo.dat and the maker's built-in details.
#pragma once

#include <wx/string.h>

#include <map>

// Branding values by placeholder key (OEMPRODUCT, OEMNAME, OEMURL, OEMMAIL, OEMYEAR).
using OemInfo = std::map<wxString, wxString>;

// The title in "/OEM/AppTitle" of the branding file at path, or the default product name.
wxString ReadProductTitle(const wxString& path);

// The five branding values, the product title from the branding file at path.
OemInfo MakeOemInfo(const wxString& path);

// Replaces the product title in values by the one of the branding file at path.
void LoadProductTitle(OemInfo& values, const wxString& path);
