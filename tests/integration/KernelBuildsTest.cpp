// Which installed kernels the driver is built for, and why the others are not.
#include "integration/KernelBuilds.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct KernelCase
{
    const char* name;     // the directory below the modules directory
    bool buildTree;       // it holds a build directory
    const char* expected; // the outcome's word, or "-" when the kernel is left out
};

const char* Word(KernelBuild build)
{
    switch (build)
    {
    case KernelBuild::Built:
        return "to build";
    case KernelBuild::BuildTreeMissing:
        return "no build tree";
    case KernelBuild::OutsideSeries:
        return "outside series";
    case KernelBuild::BuildFailed:
        break;
    }
    return "failed";
}

TEST(OtherKernels, ListsEveryKernelButTheRunningOneWithWhatCanBeDone)
{
    const KernelCase cases[] = {
        {"4.19.0-6-amd64",        true,  "-"             }, // the running kernel
        {"4.19.0-9-amd64",        true,  "to build"      },
        {"4.20.0-1-amd64",        false, "no build tree" },
        {"6.1.0-9-amd64",         true,  "outside series"},
        {"6.1.0-10-amd64",        false, "outside series"}, // the series decides first
        {"4.19.0 evil",           true,  "-"             }, // no release: goes into commands
        {"4.19..x",               true,  "-"             },
        {"4.19.0-1+deb10u2~bpo1", true,  "to build"      },
    };
    TestTree tree;
    for (const KernelCase& c : cases)
    {
        tree.MakeDirs(std::string("modules/") + c.name + (c.buildTree ? "/build" : ""));
    }
    tree.Write("modules/4.19.0-file", "a file is no kernel");
    wxArrayString series;
    series.Add("4.*");
    std::map<std::string, std::string> found;
    for (const KernelOutcome& kernel : OtherKernels(tree.Path("modules"), "4.19.0-6-amd64", series))
    {
        found[kernel.Release.ToStdString()] = Word(kernel.Build);
    }
    for (const KernelCase& c : cases)
    {
        const auto entry = found.find(c.name);
        EXPECT_EQ(c.expected, entry == found.end() ? std::string("-") : entry->second) << c.name;
    }
    EXPECT_EQ(0u, found.count("4.19.0-file"));
}

TEST(OtherKernels, ListsTheKernelsInTheOrderOfTheirNames)
{
    TestTree tree;
    for (const char* name : {"4.9.0-2", "4.19.0-1", "3.16.0-4"})
    {
        tree.MakeDirs(std::string("modules/") + name);
    }
    wxArrayString series;
    series.Add("*");
    std::vector<std::string> releases;
    for (const KernelOutcome& kernel : OtherKernels(tree.Path("modules"), "none", series))
    {
        releases.push_back(kernel.Release.ToStdString());
    }
    EXPECT_EQ((std::vector<std::string>{"3.16.0-4", "4.19.0-1", "4.9.0-2"}), releases);
}

TEST(HeadersPackageFor, NamesDebiansHeadersPackage)
{
    EXPECT_EQ("linux-headers-6.12.9+bpo-amd64", HeadersPackageFor("6.12.9+bpo-amd64"));
}

} // namespace
