// Placeholder expansion against its model on the fuzzer's seeds and findings, and on the cases
// that show the model and the expansion apart when either is wrong.
#include "PlaceholdersHarness.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <string>

namespace
{

// A literal with its NUL bytes.
template <size_t N> std::string Literal(const char (&text)[N])
{
    return std::string(text, N - 1);
}

const std::string ModelCases[] = {
    Literal("plain text"),
    Literal("<OEMPRODUCT> Installer\0Sample"),
    Literal("<OEMNAME><OEMNAME>\0\0<OEMNAME>"),     // a value is not scanned again
    Literal("a<<OEMURL>b<unclosed\0\0\0https://x"), // a second "<" joins the key
    Literal("<>\0empty key"),
};

} // namespace

TEST(PlaceholdersFindings, ExpansionFollowsTheModel)
{
    for (const std::string& input : ModelCases)
    {
        EXPECT_TRUE(ExpansionKeepsItsRules(input.data(), input.size())) << input;
    }
    for (const char* kind : {"seeds", "regressions"})
    {
        const wxString dir = wxString(SETUP_SOURCE_DIR) + "/tests/fuzz/" + kind + "/placeholders";
        wxArrayString paths;
        if (wxDir::Exists(dir))
        {
            wxDir::GetAllFiles(dir, &paths, wxEmptyString, wxDIR_FILES);
        }
        for (const wxString& path : paths)
        {
            const std::string input = ReadBytes(path);
            EXPECT_TRUE(ExpansionKeepsItsRules(input.data(), input.size())) << path;
        }
    }
}
