// Paths are bytes: what the file system holds need not be text, and text need not be printable.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence at text[at]; 0 when none starts there (a stray
// or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at);

// True when all of text is well-formed UTF-8, what a JSON string can hold.
bool IsValidUtf8(const std::string& text);

// The bytes of a path as a line of the console or the log shows them: its characters, but each
// control character and each byte that is no UTF-8 written as "\xNN" (a control character
// beyond U+007F as "\u00NN"), so that nothing of it acts on the terminal and no byte is hidden.
wxString PathForDisplay(const std::string& bytes);

// The same for a text already decoded: its control characters escaped.
wxString ControlsEscaped(const wxString& text);
