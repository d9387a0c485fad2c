// Checks placeholder expansion on any bytes against a plain model of its rule.
#include "PlaceholdersHarness.h"

#include "branding/Placeholders.h"

#include <vector>

namespace
{

// Turns arbitrary bytes into a text and up to five values, expands the text once with the code
// under test and once with a simple model, and reports whether both agree. The first NUL-separated
// part is the text; each later part goes to the key at the same position in this array, so
// reordering it changes what an existing input means.
const char* const Keys[] = {"OEMPRODUCT", "OEMNAME", "OEMURL", "OEMMAIL", "OEMYEAR"};

std::vector<wxString> SplitAtNul(const char* bytes, std::size_t size)
{
    // One empty part from the start keeps parts[0] and back() valid even for empty input.
    std::vector<wxString> parts(1);
    for (std::size_t n = 0; n < size; ++n)
    {
        if (bytes[n] == '\0')
        {
            parts.emplace_back();
        }
        else
        {
            // Without the step through unsigned char, a byte from 0x80 up could be sign-extended;
            // so 0xE4 becomes U+00E4.
            parts.back() +=
                wxUniChar(static_cast<unsigned int>(static_cast<unsigned char>(bytes[n])));
        }
    }
    return parts;
}

wxString Model(const wxString& text, const OemInfo& values)
{
    wxString result;
    size_t at = 0;
    while (at < text.length())
    {
        const size_t open  = text.find('<', at);
        // With no "<" left, close becomes npos as well, so one test below covers both "nothing to
        // replace" and "never closed".
        const size_t close = open == wxString::npos ? open : text.find('>', open + 1);
        if (close == wxString::npos)
        {
            return result + text.Mid(at);
        }
        result += text.Mid(at, open - at);
        const OemInfo::const_iterator value = values.find(text.Mid(open + 1, close - open - 1));
        result += value != values.end() ? value->second : wxString();
        at = close + 1;
    }
    return result;
}

} // namespace

bool ExpansionKeepsItsRules(const void* data, std::size_t size)
{
    const std::vector<wxString> parts = SplitAtNul(static_cast<const char*>(data), size);
    OemInfo values;
    // Parts after the fifth value are ignored, and a key without a part stays out of the map,
    // which the model expands to nothing.
    for (size_t n = 1; n < parts.size() && n <= WXSIZEOF(Keys); ++n)
    {
        values[Keys[n - 1]] = parts[n];
    }
    return ExpandPlaceholders(parts[0], values) == Model(parts[0], values);
}
