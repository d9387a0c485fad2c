// Library and tool links and the udev rules, on a scratch tree.
#include "integration/DeviceLinks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(LinkLibrariesIn, LinksTheThreeNamesToThe32Or64BitLibraries)
{
    TestTree tree;
    tree.MakeDirs("lib32");
    tree.MakeDirs("lib64");
    LinkLibrariesIn(tree.Path("lib32"), tree.Path("backup/lib32"), "/usr/lib/varnox", false);
    LinkLibrariesIn(tree.Path("lib64"), tree.Path("backup/lib64"), "/usr/lib/varnox", true);

    EXPECT_EQ("/usr/lib/varnox/libcapi20.so.2", LinkTarget(tree.Path("lib32/libcapi20.so")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20.so.2", LinkTarget(tree.Path("lib32/libcapi20.so.2")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20.so.3", LinkTarget(tree.Path("lib32/libcapi20.so.3")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20_64.so.2", LinkTarget(tree.Path("lib64/libcapi20.so")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20_64.so.2", LinkTarget(tree.Path("lib64/libcapi20.so.2")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20_64.so.3", LinkTarget(tree.Path("lib64/libcapi20.so.3")));
    EXPECT_FALSE(EntryExists(tree.Path("backup")));
}

TEST(LinkLibrariesIn, BacksUpTheSystemLibraryBeforeLinking)
{
    TestTree tree;
    tree.Write("lib/libcapi20.so.3", "system library");
    LinkLibrariesIn(tree.Path("lib"), tree.Path("backup/lib"), "/usr/lib/varnox", false);
    EXPECT_EQ("system library", ReadBytes(tree.Path("backup/lib/libcapi20.so.3")));
    EXPECT_EQ("/usr/lib/varnox/libcapi20.so.3", LinkTarget(tree.Path("lib/libcapi20.so.3")));
}

TEST(LinkTools, LinksOnlyToolsThatAreInstalled)
{
    TestTree tree;
    tree.Write("install/quorvel", "tool", 0755);
    tree.MakeDirs("bin");
    LinkTools(tree.Path("install"), tree.Path("bin"));
    EXPECT_EQ(tree.Path("install/quorvel"), LinkTarget(tree.Path("bin/quorvel")));
    EXPECT_FALSE(EntryExists(tree.Path("bin/marvek")));
}

TEST(WriteUdevRules, WritesTheTwoRulesAndReloadsUdev)
{
    TestTree tree;
    TestLog log;
    const std::string rules = tree.Write("rules.d/10-varnox.rules", "old rules\nmore\n");

    WriteUdevRules(rules, log);
    WriteUdevRules(tree.Path("missing/10-varnox.rules"), log);

    EXPECT_EQ("KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n"
              "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n",
              ReadBytes(rules));
    EXPECT_FALSE(EntryExists(tree.Path("missing")));
    const std::string started = ": Exec(udevcontrol reload_rules)";
    int reloads               = 0;
    for (const std::string& line : log.Lines())
    {
        reloads += line.size() > started.size() &&
                   line.compare(line.size() - started.size(), started.size(), started) == 0;
    }
    EXPECT_EQ(1, reloads) << "one reload, none for the rules that could not be written";
}

TEST(WriteUdevRules, CutOffRulesAreRemovedAndNotReloaded)
{
    TestTree tree;
    TestLog log;
    const std::string rules = tree.Path("10-varnox.rules");

    WithSmallFileLimit(
        [&]
        {
            WriteUdevRules(rules, log);
            return true;
        });

    EXPECT_FALSE(EntryExists(rules));
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(": Couldn't write file " + rules + "\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("udevcontrol")) << text;
}

} // namespace
