// Expands <KEY> placeholders in operator texts with the branding values.
#include "branding/Placeholders.h"

wxString ExpandPlaceholders(const wxString& text, const OemInfo& values)
{
    wxString result = text;
    wxString key;
    bool inside     = false;
    size_t position = 0;
    while (position < result.length())
    {
        const wxUniChar c = result[position];
        if (!inside || c != '>')
        {
            if (inside)
            {
                key += c; // a second "<" too: such a key matches nothing
            }
            else if (c == '<')
            {
                key.clear();
                inside = true;
            }
            ++position;
            continue;
        }
        const size_t start                  = position - key.length() - 1;
        const OemInfo::const_iterator value = values.find(key);
        const wxString inserted             = value != values.end() ? value->second : wxString();
        result = result.Left(start) + inserted + result.Mid(position + 1);
        inside = false;
        // Go on behind the inserted value: a value is never scanned again, so a value that
        // holds its own placeholder cannot make the expansion run forever.
        position = start + inserted.length();
    }
    return result;
}
