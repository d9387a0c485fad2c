// Placeholder expansion of operator texts with the branding values.
#include "flow/Installer.h"

#include "app/BuildSettings.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>

namespace
{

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

// An installer whose log lands in a temp home directory.
class PlaceholdersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/setup-placeholders-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
        wxGetEnv("HOME", &previousHome);
        wxSetEnv("HOME", home);
        installer.reset(new Installer(0));
        installer->Placeholders["OEMPRODUCT"] = "P 1";
    }

    void TearDown() override
    {
        installer.reset();
        wxSetEnv("HOME", previousHome);
        wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    }

    wxString home;
    wxString previousHome;
    std::unique_ptr<Installer> installer;
};

TEST_F(PlaceholdersTest, ExpandsKnownKeysAndDropsUnknownOnes)
{
    for (const ExpandCase& c : ExpandCases)
    {
        EXPECT_EQ(wxString(c.expanded), installer->ExpandPlaceholders(c.text))
            << "text " << wxString(c.text).utf8_str();
    }
}

TEST_F(PlaceholdersTest, BuiltInAddressesAreTheBuildSettings)
{
    EXPECT_EQ(wxString(SETUP_OEM_URL " " SETUP_OEM_MAIL),
              installer->ExpandPlaceholders("<OEMURL> <OEMMAIL>"));
}

TEST_F(PlaceholdersTest, ValueHoldingItsOwnPlaceholderIsInsertedOnce)
{
    // Scanning the inserted value again would never end here.
    installer->Placeholders["OEMPRODUCT"] = "x<OEMPRODUCT>";
    EXPECT_EQ("x<OEMPRODUCT>!", installer->ExpandPlaceholders("<OEMPRODUCT>!"));
    installer->Placeholders["OEMPRODUCT"] = "<OEMYEAR>";
    EXPECT_EQ("<OEMYEAR> 2019", installer->ExpandPlaceholders("<OEMPRODUCT> <OEMYEAR>"));
}

TEST_F(PlaceholdersTest, ExpansionChangesNoValue)
{
    const OemInfo before = installer->Placeholders;
    installer->ExpandPlaceholders("<OEMPRODUCT> <X> <OEMNAME>");
    EXPECT_EQ(before, installer->Placeholders);
}

} // namespace
