// Placeholder expansion of operator texts with the branding values.
#include "branding/Placeholders.h"

#include "branding/BuildSettings.h"

#include <gtest/gtest.h>

namespace
{

// Expands fixed texts with a known set of branding values and compares the results literally. The
// fixture builds a fresh value map before each test, so a test may overwrite a key without
// touching the others. The table covers how keys are found and dropped; the separate tests cover
// the addresses that depend on the build and values that contain placeholders themselves.
struct ExpandCase
{
    const wchar_t* text;
    const wchar_t* expanded;
};

// With OEMPRODUCT set to "P 1" and the built-in values of the other four keys.
const ExpandCase ExpandCases[] = {
    {L"<OEMPRODUCT> wurde vollständig von Ihrem System entfernt",
     L"P 1 wurde vollständig von Ihrem System entfernt"                                        },
    {L"<OEMPRODUCT>",                                              L"P 1"                       },
    {L"",                                                          L""                          },
    {L"ohne Platzhalter",                                          L"ohne Platzhalter"          },
    {L"<OEMNAME>",                                                 L"Kestrin Aktiengesellschaft"},
    {L"(c) <OEMYEAR>",                                             L"(c) 2019"                  },
    {L"<oemproduct>!",                                             L"!"                         }, // case matters
    {L"a<>b",                                                      L"ab"                        },
    {L"a<<OEMPRODUCT>b",                                           L"ab"                        }, // key "<OEMPRODUCT"
    {L"a<OEMPRODUCT",                                              L"a<OEMPRODUCT"              }, // never closed
    {L"a > b <OEMYEAR>",                                           L"a > b 2019"                },
    {L"<OEMYEAR>>",                                                L"2019>"                     },
    {L"<OEMPRODUCT><OEMYEAR>",                                     L"P 12019"                   },
    {L"x <Datei> y",                                               L"x  y"                      },
    {L"<UNBEKANNT><OEMYEAR>",                                      L"2019"                      }, // goes on at once
};

// The built-in values, with OEMPRODUCT set to "P 1".
class PlaceholdersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The whole map is assigned here, so the product name has to be set afterwards or it would
        // be lost.
        values               = MakeOemInfo("/nonexistent/oeminfo.dat");
        values["OEMPRODUCT"] = "P 1";
    }

    OemInfo values;
};

TEST_F(PlaceholdersTest, ExpandsKnownKeysAndDropsUnknownOnes)
{
    for (const ExpandCase& c : ExpandCases)
    {
        // The narrow and wide literals of this file meet as wxString; the text goes to the message
        // as UTF-8 because the table holds umlauts.
        EXPECT_EQ(wxString(c.expanded), ExpandPlaceholders(c.text, values))
            << "text " << wxString(c.text).utf8_str();
    }
}

// The expected text comes from the same macros as the build, so a build with other addresses still
// passes. Both macros must be string literals, since they are joined with the blank at compile
// time.
TEST_F(PlaceholdersTest, BuiltInAddressesAreTheBuildSettings)
{
    EXPECT_EQ(wxString(SETUP_OEM_URL " " SETUP_OEM_MAIL),
              ExpandPlaceholders("<OEMURL> <OEMMAIL>", values));
}

TEST_F(PlaceholdersTest, ValueHoldingItsOwnPlaceholderIsInsertedOnce)
{
    // Scanning the inserted value again would never end here.
    values["OEMPRODUCT"] = "x<OEMPRODUCT>";
    // The "<" inside the inserted value is left alone, while the "!" after the placeholder is
    // still copied.
    EXPECT_EQ("x<OEMPRODUCT>!", ExpandPlaceholders("<OEMPRODUCT>!", values));
    // Here the value names another known key. A second scan would end, but give "2019 2019"
    // instead of "<OEMYEAR> 2019".
    values["OEMPRODUCT"] = "<OEMYEAR>";
    EXPECT_EQ("<OEMYEAR> 2019", ExpandPlaceholders("<OEMPRODUCT> <OEMYEAR>", values));
}

} // namespace
