// Every archive the fuzzer was seeded with or found trouble in, walked again: a clear result,
// no write beside the target directories, no negative size.
#include "ArchiveWalkHarness.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <string>
#include <vector>

namespace
{

// The paths of the files in the fuzz directory kind (seeds or regressions) for target.
std::vector<wxString> FuzzInputs(const char* kind, const char* target)
{
    std::vector<wxString> paths;
    const wxString dir = wxString(SETUP_SOURCE_DIR) + "/tests/fuzz/" + kind + "/" + target;
    wxArrayString found;
    if (wxDir::Exists(dir))
    {
        wxDir::GetAllFiles(dir, &found, wxEmptyString, wxDIR_FILES);
    }
    for (const wxString& path : found)
    {
        paths.push_back(path);
    }
    return paths;
}

} // namespace

TEST(ArchiveFindings, SeedsCopyWholeAndFindingsStayInside)
{
    ArchiveWalkHarness harness;
    const std::vector<wxString> seeds = FuzzInputs("seeds", "archive");
    ASSERT_FALSE(seeds.empty());
    for (const wxString& path : seeds)
    {
        const std::string bytes = ReadBytes(path);
        const WalkResult result = harness.Walk(bytes.data(), bytes.size());
        EXPECT_TRUE(result.copied) << path;
        EXPECT_GT(result.size, 0) << path;
        EXPECT_TRUE(result.stayedInside) << path;
    }
    for (const wxString& path : FuzzInputs("regressions", "archive"))
    {
        const std::string bytes = ReadBytes(path);
        const WalkResult result = harness.Walk(bytes.data(), bytes.size());
        EXPECT_GE(result.size, 0) << path;
        EXPECT_TRUE(result.stayedInside) << path;
    }
}

// A name that climbs out of its target directory must not leave the walk's directory.
TEST(ArchiveFindings, ClimbingNamesStayInside)
{
    ArchiveWalkHarness harness;
    for (const wxString& path : FuzzInputs("seeds", "archive"))
    {
        std::string bytes = ReadBytes(path);
        // "0/2/0/note" names the working directory; "../../" of the same length would climb.
        const std::string from = "0/2/0/note", to = "0/2/0/..", padded = to + "/x";
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
        {
            bytes.replace(at, from.size(), padded);
        }
        const WalkResult result = harness.Walk(bytes.data(), bytes.size());
        EXPECT_TRUE(result.stayedInside) << path;
    }
}
