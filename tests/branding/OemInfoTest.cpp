// The product title from oeminfo.dat and the branding values.
#include "branding/OemInfo.h"

#include "branding/BuildSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>

namespace
{

// The title expected whenever the file, its group OEM or the entry AppTitle is missing. The table
// below repeats it as a wide literal.
const wxString DefaultTitle = "VarnoX ISDN";

// A temp home directory (HOME points to it) with a package directory "pkg" inside.
class OemInfoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X characters.
        char pattern[] = "/tmp/setup-oeminfo-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
        ASSERT_TRUE(wxMkdir(home + "/pkg"));
        ASSERT_TRUE(wxMkdir(home + "/brand"));
        // HOME changes only after the directories exist. If an assertion above fails, the pointer
        // stays null and the reset in TearDown does nothing.
        scopedHome.reset(new ScopedHome(home));
    }

    void TearDown() override
    {
        // HOME goes back first, so it never names a directory that is already deleted.
        scopedHome.reset();
        wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    }

    // Writes bytes as the file path below home; returns its full path.
    wxString Write(const wxString& path, const std::string& bytes)
    {
        // Mode "wb" empties an existing file, so a test can write the same name repeatedly. The
        // file is closed when the function ends, before the caller reads it.
        wxFFile file(home + "/" + path, "wb");
        EXPECT_TRUE(file.IsOpened());
        file.Write(bytes.data(), bytes.size());
        return home + "/" + path;
    }

    wxString home;
    std::unique_ptr<ScopedHome> scopedHome;
};

// The content is held as raw bytes so that each case fixes its own encoding; the title is wide
// text and so independent of it.
struct TitleCase
{
    const char* what;
    std::string bytes;
    const wchar_t* title;
};

// The Latin-1 and UTF-8 cases hold the same word in different bytes, and both must give the same
// title. Their literals are split before the "e" because a hex escape takes in every hex digit
// that follows: "\xdfe" would be read as one escape.
const TitleCase TitleCases[] = {
    {"entry in group OEM",   "[OEM]\nAppTitle=Mein Produkt\n",                L"Mein Produkt"       },
    {"other entries around", "[X]\nAppTitle=nein\n[OEM]\nA=1\nAppTitle=Ja\n", L"Ja"                 },
    {"no group OEM",         "AppTitle=ohne Gruppe\n",                        L"VarnoX ISDN"        },
    {"no entry AppTitle",    "[OEM]\nTitle=falsch\n",                         L"VarnoX ISDN"        },
    {"empty file",           "",                                              L"VarnoX ISDN"        },
    {"Latin-1",
     "[OEM]\nAppTitle=Gr\xfc\xdf"
     "e\n",                                                                   L"Grüße"            },
    {"UTF-8",
     "[OEM]\nAppTitle=Gr\xc3\xbc\xc3\x9f"
     "e\n",                                                                   L"Grüße"            },
    {"UTF-8 with BOM",       "\xef\xbb\xbf[OEM]\nAppTitle=\xc3\x84rger\n",    L"Ärger"             },
    {"environment variable", "[OEM]\nAppTitle=Titel ${SETUP_TEST_VAR}!\n",    L"Titel aus Umgebung!"},
};

TEST_F(OemInfoTest, TitleComesFromTheFileOrTheDefault)
{
    // Must be set before the loop, as the variable is replaced while the title is read. It is
    // removed afterwards so that later tests do not see it.
    wxSetEnv("SETUP_TEST_VAR", "aus Umgebung");
    for (const TitleCase& c : TitleCases)
    {
        const wxString path = Write("oeminfo.dat", c.bytes);
        EXPECT_EQ(wxString(c.title), ReadProductTitle(path)) << c.what;
    }
    wxUnsetEnv("SETUP_TEST_VAR");
}

TEST_F(OemInfoTest, MissingFileGivesTheDefaultAndIsNotCreated)
{
    // Here the directory is missing as well; in the next line only the file is. Neither read may
    // fail or leave a new file behind.
    EXPECT_EQ(DefaultTitle, ReadProductTitle(home + "/fehlt/oeminfo.dat"));
    EXPECT_EQ(DefaultTitle, ReadProductTitle(home + "/oeminfo.dat"));
    EXPECT_FALSE(wxFileName::FileExists(home + "/oeminfo.dat"));
}

TEST_F(OemInfoTest, HomeInTheTitleIsExpanded)
{
    // The name stands without braces here, unlike in the table, and ends at the "/".
    const wxString path = Write("oeminfo.dat", "[OEM]\nAppTitle=$HOME/x\n");
    EXPECT_EQ(home + "/x", ReadProductTitle(path));
}

TEST_F(OemInfoTest, RelativePathIsTakenFromTheHomeDirectory)
{
    Write("oeminfo.dat", "[OEM]\nAppTitle=Aus Home\n");
    EXPECT_EQ("Aus Home", ReadProductTitle("oeminfo.dat"));
}

TEST_F(OemInfoTest, ValuesAreThePackageTitleAndTheBuiltInDetails)
{
    const OemInfo values = MakeOemInfo(Write("pkg/oeminfo.dat", "[OEM]\nAppTitle=Paket\n"));
    // The title and the version text are joined without a separator, because the version text
    // begins with a blank of its own.
    EXPECT_EQ(wxString("Paket") + SETUP_VERSION_TEXT, values.at("OEMPRODUCT"));
    EXPECT_EQ("Kestrin Aktiengesellschaft", values.at("OEMNAME"));
    EXPECT_EQ(SETUP_OEM_URL, values.at("OEMURL"));
    EXPECT_EQ(SETUP_OEM_MAIL, values.at("OEMMAIL"));
    EXPECT_EQ("2019", values.at("OEMYEAR"));
    EXPECT_EQ(5u, values.size());
}

TEST_F(OemInfoTest, LoadingAMissingFileReplacesThePackageTitleByTheDefault)
{
    OemInfo values = MakeOemInfo(Write("pkg/oeminfo.dat", "[OEM]\nAppTitle=Paket\n"));
    // The directory "brand" exists but holds no file. The title "Paket" read before must not
    // survive the second load.
    LoadProductTitle(values, home + "/brand/oeminfo.dat");
    EXPECT_EQ(DefaultTitle + SETUP_VERSION_TEXT, values.at("OEMPRODUCT"));
}

TEST_F(OemInfoTest, LoadingARelativeNameReadsTheHomeDirectory)
{
    Write("oeminfo.dat", "[OEM]\nAppTitle=Home\n");
    // The package directory has no file, so the values start with the default title; "Home" can
    // only come from the load that follows.
    OemInfo values = MakeOemInfo(home + "/pkg/oeminfo.dat");
    LoadProductTitle(values, "oeminfo.dat");
    EXPECT_EQ(wxString("Home") + SETUP_VERSION_TEXT, values.at("OEMPRODUCT"));
}

TEST_F(OemInfoTest, LoadingFromABrandingDirectoryTakesItsTitleAndKeepsTheOtherValues)
{
    const wxString path =
        Write("brand/oeminfo.dat", "[OEM]\nAppTitle=Marke\nOEMNAME=nie\n[OEMNAME]\nx=y\n");
    OemInfo values       = MakeOemInfo(home + "/pkg/oeminfo.dat");
    const OemInfo before = values;
    LoadProductTitle(values, path);
    EXPECT_EQ(wxString("Marke") + SETUP_VERSION_TEXT, values.at("OEMPRODUCT"));
    for (const char* key : {"OEMNAME", "OEMURL", "OEMMAIL", "OEMYEAR"})
    {
        EXPECT_EQ(before.at(key), values.at(key)) << key;
    }
    EXPECT_EQ(5u, values.size());
}

TEST(VersionText, IsBlankVersionAndRevision)
{
    // A rough check of the form, where "*" stands for any text and "?" for one character. The
    // steps below look at the parts.
    EXPECT_TRUE(wxString(SETUP_VERSION_TEXT).Matches(" *.*.*-g????????")) << SETUP_VERSION_TEXT;
    long number            = 0;
    // Cuts the blank in front and everything from the first "-": " 1.2.3-g0123abcd" becomes
    // "1.2.3", which must split into three numbers.
    const wxString version = wxString(SETUP_VERSION_TEXT).Mid(1).BeforeFirst('-');
    for (const wxString& part : wxSplit(version, '.'))
    {
        EXPECT_TRUE(part.ToLong(&number)) << SETUP_VERSION_TEXT;
    }
    EXPECT_EQ(3u, wxSplit(version, '.').size());
    // Searching for the last "g" finds the start of the revision, since "g" is no hex digit and
    // cannot occur within it.
    const wxString revision = wxString(SETUP_VERSION_TEXT).AfterLast('g');
    EXPECT_EQ(8u, revision.length());
    EXPECT_TRUE(revision.find_first_not_of("0123456789abcdef") == wxString::npos) << revision;
}

} // namespace
