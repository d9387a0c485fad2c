// The texts the kernel update ways are written with: series patterns and the start script.
#include "integration/KernelUpdates.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

wxArrayString Series(std::initializer_list<const char*> patterns)
{
    wxArrayString series;
    for (const char* pattern : patterns)
    {
        series.Add(pattern);
    }
    return series;
}

struct SeriesCase
{
    wxArrayString series;
    const char* casePattern;
    const char* regex;
};

TEST(KernelUpdatesTest, SeriesBecomeACasePatternAndAWholeReleaseRegex)
{
    const SeriesCase cases[] = {
        {Series({"6.*", "5.*"}),    "6.*|5.*",    "^(6\\..*|5\\..*)$"     },
        {Series({"2.6.*"}),         "2.6.*",      "^(2\\.6\\..*)$"        },
        {Series({"4.1?.*", "3.*"}), "4.1?.*|3.*", "^(4\\.1.\\..*|3\\..*)$"},
    };
    for (const SeriesCase& entry : cases)
    {
        EXPECT_EQ(entry.casePattern, SeriesCasePattern(entry.series).ToStdString());
        EXPECT_EQ(entry.regex, SeriesRegex(entry.series).ToStdString());
    }
}

std::string StartScriptText(KernelUpdates updates)
{
    std::string text;
    for (const char* line : StartScriptFollowing(StartLoadLinesFor(updates)))
    {
        text += line ? std::string(line) + "\n" : std::string();
    }
    return text;
}

TEST(KernelUpdatesTest, StartScriptTriesTheWayOfUpdatesBeforeItsOwnBuild)
{
    std::string today;
    for (ScriptTemplate line = StartScriptTemplate; *line; ++line)
    {
        today += std::string(*line) + "\n";
    }
    EXPECT_EQ(today, StartScriptText(KernelUpdates::None));
    const std::string ownBuild =
        "\t\telif [ \"$(cat ##OEMPATH##/driver/release 2>/dev/null)\" = \"$release\" ]; then\n";
    ASSERT_NE(std::string::npos, today.find(ownBuild));
    for (KernelUpdates updates : {KernelUpdates::Dkms, KernelUpdates::Hooks})
    {
        std::string expected = today;
        std::string inserted;
        for (ScriptTemplate line = StartLoadLinesFor(updates); *line; ++line)
        {
            inserted += std::string(*line) + "\n";
        }
        expected.insert(expected.find(ownBuild), inserted);
        EXPECT_EQ(expected, StartScriptText(updates));
    }
}

} // namespace
