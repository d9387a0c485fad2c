// Paths as bytes: which bytes are UTF-8, and how a path shows on the console and in the log.
#include "host/PathText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Utf8Case
{
    const char* what;
    std::string bytes;
    bool valid;
};

const Utf8Case Utf8Cases[] = {
    {"ASCII",                       "/usr/lib/varnox",                            true },
    {"two, three and four bytes",   "/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", true },
    {"Latin-1",                     "/caf\xe9",                                   false},
    {"a lone continuation byte",    "/a\x80",                                     false},
    {"a sequence cut off",          "/a\xe2\x82",                                 false},
    {"an overlong slash",           "/a\xc0\xaf",                                 false},
    {"an overlong three-byte form", "/a\xe0\x80\xaf",                             false},
    {"a surrogate",                 "/a\xed\xa0\x80",                             false},
    {"beyond U+10FFFF",             "/a\xf4\x90\x80\x80",                         false},
};

TEST(IsValidUtf8, TellsWellFormedUtf8FromEverythingElse)
{
    for (const Utf8Case& c : Utf8Cases)
    {
        EXPECT_EQ(c.valid, IsValidUtf8(c.bytes)) << c.what;
    }
}

TEST(PathForDisplay, EscapesControlsAndBytesThatAreNoText)
{
    EXPECT_EQ(wxString("/usr/lib/varnox"), PathForDisplay("/usr/lib/varnox"));
    EXPECT_EQ(wxString::FromUTF8("/caf\xc3\xa9"), PathForDisplay("/caf\xc3\xa9"));
    EXPECT_EQ(wxString("/caf\\xe9"), PathForDisplay("/caf\xe9"));
    EXPECT_EQ(wxString("/a\\x1b[2Jb\\x0a\\x7f"), PathForDisplay("/a\x1b[2Jb\n\x7f"));
    EXPECT_EQ(wxString("/a\\u009b"), PathForDisplay("/a\xc2\x9b")); // the 8-bit CSI
    EXPECT_EQ(wxString("/a\\xc0\\xaf"), PathForDisplay("/a\xc0\xaf"));
    EXPECT_EQ(wxString("/a\\x00b"), PathForDisplay(std::string("/a\0b", 4)));
}

TEST(ControlsEscaped, LeavesPrintableTextAlone)
{
    EXPECT_EQ(wxString::FromUTF8("Kopiere Datei 1/2/0/t\xc3\xa4st"),
              ControlsEscaped(wxString::FromUTF8("Kopiere Datei 1/2/0/t\xc3\xa4st")));
    EXPECT_EQ(wxString("1/2/0/a\\x1b]0;owned\\x07"), ControlsEscaped("1/2/0/a\x1b]0;owned\x07"));
    EXPECT_EQ(wxString("a\\x0d\\x0ab\\x09"), ControlsEscaped("a\r\nb\t"));
}

} // namespace
