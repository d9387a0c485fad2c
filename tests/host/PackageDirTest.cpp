// The package's own list of kernel series.
#include "host/PackageDir.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct SeriesCase
{
    const char* file; // nullptr: no file
    const char* series;
};

const SeriesCase SeriesCases[] = {
    {nullptr,                  ""              },
    {"",                       ""              },
    {"6.* 5.* 2.6.*\n",        "6.*|5.*|2.6.*" },
    {"  6.*\t5.*\r\n4.19.*\n", "6.*|5.*|4.19.*"}, // any blanks and line breaks separate
    {"5.*",                    "5.*"           }, // no final line feed
};

TEST(ReadKernelSeries, TakesThePatternsInTheirOrder)
{
    for (const SeriesCase& c : SeriesCases)
    {
        TestTree tree;
        if (c.file)
        {
            tree.Write("kernels", c.file);
        }
        EXPECT_EQ(c.series, wxJoin(ReadKernelSeries(tree.Path("")), '|'))
            << "file [" << (c.file ? c.file : "none") << "]";
    }
}

TEST(ReadKernelSeries, ADirectoryOfThatNameNamesNone)
{
    TestTree tree;
    tree.MakeDirs("dir/kernels");
    EXPECT_TRUE(ReadKernelSeries(tree.Path("dir")).empty());
}

} // namespace
