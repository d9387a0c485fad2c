// Backups, library and tool links, copies and the udev rules, on a scratch tree.
#include "integration/DeviceLinks.h"

#include "TestTree.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

TEST(MoveToBackup, MovesMatchingFilesAndLinksAsTheyAre)
{
    TestTree tree;
    const std::string library = tree.Write("usr/lib/x86_64/libcapi20.so.3.0.6", "system library");
    tree.Link(library, "usr/lib/libcapi20.so.3");
    tree.Write("usr/lib/libcapi20.a", "archive");
    tree.Write("usr/lib/.libcapi-hidden", "hidden");
    tree.Write("usr/lib/libother.so", "other");
    tree.Write("usr/lib/libcapi-dir/file", "nested");

    MoveToBackup(tree.Path("usr/lib"), tree.Path("install/backup/lib"), "libcapi*");

    EXPECT_EQ(library, LinkTarget(tree.Path("install/backup/lib/libcapi20.so.3")));
    EXPECT_EQ("archive", ReadBytes(tree.Path("install/backup/lib/libcapi20.a")));
    EXPECT_FALSE(EntryExists(tree.Path("usr/lib/libcapi20.so.3")));
    EXPECT_FALSE(EntryExists(tree.Path("usr/lib/libcapi20.a")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/.libcapi-hidden")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/libother.so")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/libcapi-dir/file")));
    EXPECT_EQ("system library", ReadBytes(library));
}

TEST(MoveToBackup, MakesNoBackupDirectoryWhenNothingMatches)
{
    TestTree tree;
    tree.Write("usr/include/stdio.h", "x");
    MoveToBackup(tree.Path("usr/include"), tree.Path("install/backup/include"), "capi*.h");
    MoveToBackup(tree.Path("missing"), tree.Path("install/backup/lib32"), "libcapi*");
    EXPECT_FALSE(EntryExists(tree.Path("install")));
}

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

TEST(CopyIfExists, CopiesWithModeOverTheTargetAndSkipsAMissingSource)
{
    TestTree tree;
    const std::string source = tree.Write("setup", "program", 0755);
    const std::string target = tree.Write("install/uninstall", "old", 0600);
    CopyIfExists(source, target);
    EXPECT_EQ("program", ReadBytes(target));
    EXPECT_EQ(0755u, ModeBits(target));
    CopyIfExists(tree.Path("de/setup.mo"), tree.Path("install/setup.mo"));
    EXPECT_FALSE(EntryExists(tree.Path("install/setup.mo")));
}

TEST(WriteUdevRules, WritesTheTwoRulesAndReloadsUdev)
{
    TestTree tree;
    FILE* log = tmpfile();
    ASSERT_NE(nullptr, log);
    const std::string rules = tree.Write("rules.d/10-varnox.rules", "old rules\nmore\n");

    WriteUdevRules(rules, log);
    WriteUdevRules(tree.Path("missing/10-varnox.rules"), log);

    EXPECT_EQ("KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n"
              "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n",
              ReadBytes(rules));
    EXPECT_FALSE(EntryExists(tree.Path("missing")));
    fflush(log);
    rewind(log);
    int reloads = 0;
    char line[4096];
    while (fgets(line, sizeof line, log))
    {
        reloads +=
            std::string(line).find(": Exec(udevcontrol reload_rules)\n") != std::string::npos;
    }
    EXPECT_EQ(1, reloads) << "one reload, none for the rules that could not be written";
    fclose(log);
}

TEST(WriteUdevRules, CutOffRulesAreRemovedAndNotReloaded)
{
    TestTree tree;
    FILE* log = tmpfile();
    ASSERT_NE(nullptr, log);
    const std::string rules = tree.Path("10-varnox.rules");

    WithSmallFileLimit(
        [&]
        {
            WriteUdevRules(rules, log);
            return true;
        });

    EXPECT_FALSE(EntryExists(rules));
    const std::string text = LogText(log);
    EXPECT_NE(std::string::npos, text.find(": Couldn't write file " + rules + "\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("udevcontrol")) << text;
    fclose(log);
}

} // namespace
