// How texts reach the operator on standard output and how a yes/no answer comes back.
#pragma once

#include <wx/crt.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdio>

// One line break, appended to formats that are printed without one.
extern const wxString Newline;

// Writes text and one line break to standard output.
void PrintLine(const wxString& text);

// Formatted wide output to standard output; no line break is added.
template <typename... Args> void PrintFormatted(const wxString& format, const Args&... args)
{
    wxPrintf(format, args...); // result ignored: output errors never stop a run
}

// Asks question with "[Y/n]" until a line starts with Enter, y or n; true for yes.
// End of input, a read error and an interrupting signal all answer no.
bool AskYesNo(const wxString& question, FILE* in = stdin);

// A byte count as the space report shows it: kB up to 999, then MB and GB with one decimal.
wxString FormatSize(std::int64_t bytes);
