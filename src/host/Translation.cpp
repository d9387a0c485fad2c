// Format texts translated so that a catalog can never mismatch them with their arguments.
#include "host/Translation.h"

#include <wx/intl.h>

#include <vector>

namespace
{

// What may stand between "%" and the conversion letter: flags, width, precision, length.
constexpr const wchar_t* ConversionModifiers = L"#0123456789-+ '.*$hlLqjzt";

// Every conversion of format in order, each from its "%" to its letter.
std::vector<wxString> Conversions(const wxString& format)
{
    std::vector<wxString> found;
    size_t at = format.find('%');
    while (at != wxString::npos)
    {
        size_t end = at + 1;
        while (end < format.length() && wxStrchr(ConversionModifiers, format[end]))
        {
            ++end;
        }
        if (end == at + 1 && end < format.length() && format[end] == '%')
        {
            at = format.find('%', end + 1); // "%%" prints a percent sign
            continue;
        }
        found.push_back(format.Mid(at, end + 1 - at)); // a lone "%" at the end counts as well
        at = format.find('%', end + 1);
    }
    return found;
}

} // namespace

bool SameConversions(const wxString& a, const wxString& b)
{
    return Conversions(a) == Conversions(b);
}

wxString TranslatedFormat(const wxString& format)
{
    const wxString translated = wxGetTranslation(format);
    return SameConversions(format, translated) ? translated : format;
}
