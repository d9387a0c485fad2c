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

TEST(KernelUpdatesTest, StartScriptChangesOnlyItsModuleLoad)
{
    std::string today;
    for (ScriptTemplate line = StartScriptTemplate; *line; ++line)
    {
        today += std::string(*line) + "\n";
    }
    EXPECT_EQ(today, StartScriptText(KernelUpdates::None));
    const std::string load = "\t\t\t/sbin/insmod ##OEMPATH##/driver/tavik.o\n";
    for (KernelUpdates updates : {KernelUpdates::Dkms, KernelUpdates::Hooks})
    {
        std::string expected = today;
        std::string replacement;
        for (ScriptTemplate line = StartLoadLinesFor(updates); *line; ++line)
        {
            replacement += std::string(*line) + "\n";
        }
        expected.replace(expected.find(load), load.size(), replacement);
        EXPECT_EQ(expected, StartScriptText(updates));
        EXPECT_EQ(std::string::npos, StartScriptText(updates).find(load));
    }
}

} // namespace
