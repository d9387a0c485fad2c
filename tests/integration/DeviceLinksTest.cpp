// Library and tool links and the udev rules, on a scratch tree.
#include "integration/DeviceLinks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// An installation holding the 32-bit libraries, and the 64-bit ones too unless told otherwise.
std::string InstallLibraries(const TestTree& tree, bool with64 = true)
{
    tree.Write("install/libcapi20.so.2", "package library", 0755);
    tree.Write("install/libcapi20.so.3", "package library", 0755);
    if (with64)
    {
        tree.Write("install/libcapi20_64.so.2", "package library", 0755);
        tree.Write("install/libcapi20_64.so.3", "package library", 0755);
    }
    return tree.Path("install");
}

TEST(LinkLibrariesIn, LinksTheThreeNamesToThe32Or64BitLibraries)
{
    TestTree tree;
    const std::string install = InstallLibraries(tree);
    tree.MakeDirs("lib32");
    tree.MakeDirs("lib64");
    LinkLibrariesIn(tree.Path("lib32"), tree.Path("backup/lib32"), install, false);
    LinkLibrariesIn(tree.Path("lib64"), tree.Path("backup/lib64"), install, true);

    EXPECT_EQ(install + "/libcapi20.so.2", LinkTarget(tree.Path("lib32/libcapi20.so")));
    EXPECT_EQ(install + "/libcapi20.so.2", LinkTarget(tree.Path("lib32/libcapi20.so.2")));
    EXPECT_EQ(install + "/libcapi20.so.3", LinkTarget(tree.Path("lib32/libcapi20.so.3")));
    EXPECT_EQ(install + "/libcapi20_64.so.2", LinkTarget(tree.Path("lib64/libcapi20.so")));
    EXPECT_EQ(install + "/libcapi20_64.so.2", LinkTarget(tree.Path("lib64/libcapi20.so.2")));
    EXPECT_EQ(install + "/libcapi20_64.so.3", LinkTarget(tree.Path("lib64/libcapi20.so.3")));
    EXPECT_FALSE(EntryExists(tree.Path("backup")));
}

TEST(LinkLibrariesIn, BacksUpTheSystemLibraryBeforeLinking)
{
    TestTree tree;
    const std::string install = InstallLibraries(tree);
    tree.Write("lib/libcapi20.so.3", "system library");
    LinkLibrariesIn(tree.Path("lib"), tree.Path("backup/lib"), install, false);
    EXPECT_EQ("system library", ReadBytes(tree.Path("backup/lib/libcapi20.so.3")));
    EXPECT_EQ(install + "/libcapi20.so.3", LinkTarget(tree.Path("lib/libcapi20.so.3")));
}

// The driver component not chosen, or 32-bit libraries a 64-bit system did not take: the
// system's own library stays and gets no dangling link in its place.
TEST(LinkLibrariesIn, LeavesTheDirectoryAloneWhenItsLibrariesAreNotInstalled)
{
    TestTree tree;
    const std::string install = InstallLibraries(tree, false);
    tree.Write("lib64/libcapi20.so.3", "system library");
    tree.MakeDirs("empty-install");
    LinkLibrariesIn(tree.Path("lib64"), tree.Path("backup/lib64"), install, true);
    LinkLibrariesIn(tree.Path("lib64"), tree.Path("backup/lib64"), tree.Path("empty-install"),
                    false);
    EXPECT_EQ("system library", ReadBytes(tree.Path("lib64/libcapi20.so.3")));
    EXPECT_FALSE(EntryExists(tree.Path("lib64/libcapi20.so")));
    EXPECT_FALSE(EntryExists(tree.Path("backup")));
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
    tree.Write("bin/udevcontrol", "#!/bin/sh\n", 0755); // never the running system's udev
    const ScopedPath path(tree.Path("bin"));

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
    // Stand-ins for both reload commands leave a mark when udev is asked to reload.
    const std::string reloaded = tree.Path("reloaded");
    tree.Write("bin/udevcontrol", "#!/bin/sh\ntouch " + reloaded + "\n", 0755);
    tree.Write("bin/udevadm", "#!/bin/sh\ntouch " + reloaded + "\n", 0755);
    const ScopedPath path(tree.Path("bin"));

    WithSmallFileLimit(
        [&]
        {
            WriteUdevRules(rules, log);
            return true;
        });

    EXPECT_FALSE(EntryExists(rules));
    EXPECT_FALSE(EntryExists(reloaded));
    // The log line reaches the file at once, so the same limit cuts it short.
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(": Couldn't write file ")) << text;
}

// The program's copy to the uninstaller: one cut off by a full disk fails the installation and
// leaves nothing; a package without payload, whose copy made no installation directory, goes on.
TEST(CopyInstallerFiles, CutOffUninstallerFailsButNoInstallationDirectoryDoesNot)
{
    TestTree tree;
    TestLog log;
    tree.Write("pkg/setup", std::string(4096, 'p'), 0755);
    tree.MakeDirs("install");

    EXPECT_FALSE(WithSmallFileLimit(
        [&] {
            return CopyInstallerFiles(tree.Path("pkg"), tree.Path("pkg"), tree.Path("install"),
                                      log);
        }));
    EXPECT_FALSE(EntryExists(tree.Path("install/uninstall")));
    const std::string logBefore = log.Text(); // the same limit may have cut the log line short
    EXPECT_TRUE(CopyInstallerFiles(tree.Path("pkg"), tree.Path("pkg"), tree.Path("missing"), log));
    EXPECT_FALSE(EntryExists(tree.Path("missing")));
    EXPECT_EQ(logBefore, log.Text());
}

} // namespace
