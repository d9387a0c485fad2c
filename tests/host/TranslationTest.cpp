// Format texts whose translation must carry exactly the original's conversions.
#include "host/Translation.h"

#include <gtest/gtest.h>

namespace
{

// Runs pairs of an original and a translated format text through SameConversions and compares the
// answer with the one in the table, since a translation with other conversions would make a
// formatting call read the wrong arguments.
struct ConversionCase
{
    const char* original;
    const char* translation;
    bool same;
};

// Flags, width and precision count too: "%-40s" and "%.10s" are refused against "%s", though each
// takes one string. The words around them may move freely.
const ConversionCase ConversionCases[] = {
    {"%s Installer",        "%s installer",        true },
    {"Platz %s, Bedarf %s", "Space %s, needed %s", true },
    {"100%% von %s",        "%s: 100%%",           true }, // "%%" is no conversion
    {"%s Installer",        "%n%s installer",      false},
    {"%s Installer",        "%s %s installer",     false},
    {"%s Installer",        "installer",           false},
    {"%s Installer",        "%d installer",        false},
    {"%s Installer",        "%-40s installer",     false},
    {"%s Installer",        "%s installer %",      false}, // a lone "%"
    {"Kopiere %s",          "Copying %.10s",       false},
};

TEST(SameConversions, OnlyTheSameConversionsInTheSameOrder)
{
    for (const ConversionCase& c : ConversionCases)
    {
        EXPECT_EQ(c.same, SameConversions(wxString::FromUTF8(c.original),
                                          wxString::FromUTF8(c.translation)))
            << c.original << " / " << c.translation;
    }
}

} // namespace
