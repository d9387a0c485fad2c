// Paths are bytes: what the file system holds need not be text, and text need not be printable.
#include "host/PathText.h"

#include <cstdint>
#include <cstdio>

namespace
{

bool IsControl(std::uint32_t point)
{
    return point < 0x20 || (point >= 0x7f && point < 0xa0);
}

std::string Escape(std::uint32_t point, bool isByte)
{
    char text[8];
    std::snprintf(text, sizeof text, isByte || point < 0x80 ? "\\x%02x" : "\\u%04x",
                  static_cast<unsigned>(point));
    return text;
}

// The code point of the well-formed sequence of length at text[at].
std::uint32_t PointAt(const std::string& text, std::size_t at, std::size_t length)
{
    const unsigned char lead = text[at];
    std::uint32_t point      = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t n = 1; n < length; ++n)
    {
        point = (point << 6) | (static_cast<unsigned char>(text[at + n]) & 0x3f);
    }
    return point;
}

} // namespace

std::size_t Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const unsigned char lead = text[at];
    if (lead < 0x80)
    {
        return 1;
    }
    if (lead < 0xc2 || lead >= 0xf5)
    {
        return 0;
    }
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (at + length > text.size())
    {
        return 0;
    }
    for (std::size_t n = 1; n < length; ++n)
    {
        if ((static_cast<unsigned char>(text[at + n]) & 0xc0) != 0x80)
        {
            return 0;
        }
    }
    const std::uint32_t point    = PointAt(text, at, length);
    const std::uint32_t least[]  = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogateOrBeyond = (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff;
    return point < least[length] || surrogateOrBeyond ? 0 : length;
}

bool IsValidUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0)
        {
            return false;
        }
        at += length;
    }
    return true;
}

wxString PathForDisplay(const std::string& bytes)
{
    std::string shown;
    for (std::size_t at = 0; at < bytes.size();)
    {
        const std::size_t length = Utf8SequenceAt(bytes, at);
        if (length == 0)
        {
            shown += Escape(static_cast<unsigned char>(bytes[at]), true);
            ++at;
            continue;
        }
        const std::uint32_t point = PointAt(bytes, at, length);
        shown += IsControl(point) ? Escape(point, false) : bytes.substr(at, length);
        at += length;
    }
    return wxString::FromUTF8(shown.c_str(), shown.size());
}

wxString ControlsEscaped(const wxString& text)
{
    wxString shown;
    for (const wxUniChar c : text)
    {
        const std::uint32_t point = c.GetValue();
        shown += IsControl(point) ? wxString(Escape(point, false)) : wxString(c);
    }
    return shown;
}
