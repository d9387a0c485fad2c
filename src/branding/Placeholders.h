// Expands <KEY> placeholders in operator texts with the branding values.
#pragma once

#include "branding/OemInfo.h"

#include <wx/string.h>

// text with every <KEY> replaced by its value in values; unknown keys vanish, an unclosed "<"
// stays, and an inserted value is never scanned again.
wxString ExpandPlaceholders(const wxString& text, const OemInfo& values);
