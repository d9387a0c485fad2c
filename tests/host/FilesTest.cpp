// Deleting, copying and moving entries, backups in both directions, never following a link.
#include "host/Files.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Runs the file helpers on real temporary trees and checks both what they change and what they
// must leave alone. Most tests place a link or a neighbouring entry where a careless version would
// do damage, then read it back afterwards. Moves are tried within one file system and across two,
// and the backup tests cover the way out of the system directories and the way back. Each test
// builds its own tree, so their order does not matter.
TEST(RemoveIfExists, DeletesEveryKindOfEntryButNeverALinkTarget)
{
    TestTree tree;
    const std::string target    = tree.Write("keep/target", "kept");
    const std::string entries[] = {
        tree.Write("file", "x"),           tree.Link(tree.Path("gone"), "dangling"),
        tree.Link(target, "link-to-file"), tree.Link(tree.Path("keep"), "link-to-dir"),
        tree.MakeDirs("empty-dir"),
    };
    for (const std::string& entry : entries)
    {
        RemoveIfExists(entry);
        // For the dangling link this tells something only because EntryExists looks at the entry
        // itself and not at its target.
        EXPECT_FALSE(EntryExists(entry)) << entry;
    }
    // Both link-to-file and link-to-dir lead to this file, so it would be gone if either link had
    // been followed.
    EXPECT_EQ("kept", ReadBytes(target));
    RemoveIfExists(tree.Path("never-there")); // nothing to do, nothing to fail
}

TEST(RemoveTree, RemovesHiddenAndNestedEntriesButNothingOutside)
{
    TestTree tree;
    const std::string outsideFile = tree.Write("outside/data", "precious");
    tree.Write("install/.hidden", "h");
    tree.Write("install/a/b/.deep", "d");
    tree.Write("install/a/file", "f");
    // Links of three kinds lie in the tree: to a directory, to a file and to nothing. Each must go
    // as an entry, without a step into its target.
    tree.Link(tree.Path("outside"), "install/a/to-outside-dir");
    tree.Link(outsideFile, "install/to-outside-file");
    tree.Link(tree.Path("nowhere"), "install/dangling");

    RemoveTree(tree.Path("install"));

    // That the top directory is gone also proves that the hidden entries were removed, since a
    // directory has to be empty before it can be deleted.
    EXPECT_FALSE(EntryExists(tree.Path("install")));
    EXPECT_EQ("precious", ReadBytes(outsideFile));
    EXPECT_TRUE(EntryExists(tree.Path("outside")));
}

TEST(RemoveTree, ALinkGivenAsTheTreeStaysAndOnlyItsTargetIsEmptied)
{
    TestTree tree;
    tree.Write("real/file", "f");
    tree.Write("real/sub/file", "f");
    const std::string link = tree.Link(tree.Path("real"), "link");

    // Unlike links found inside a tree, a link given as the start is followed: the contents of
    // real go, but real itself and the link remain.
    RemoveTree(link);

    EXPECT_TRUE(IsLink(link));
    EXPECT_TRUE(EntryExists(tree.Path("real")));
    EXPECT_FALSE(EntryExists(tree.Path("real/file")));
    EXPECT_FALSE(EntryExists(tree.Path("real/sub")));
}

TEST(RemoveTree, LeavesAFileAndAMissingPathAlone)
{
    TestTree tree;
    const std::string file = tree.Write("file", "f");
    // Neither call reports anything; the file is not treated as a tree of one entry.
    RemoveTree(file);
    RemoveTree(tree.Path("missing"));
    EXPECT_EQ("f", ReadBytes(file));
}

// A link must arrive as the same link, also between file systems where rename() fails.
TEST(MoveEntry, MovesALinkAsTheLinkAlsoToAnotherFileSystem)
{
    TestTree here;
    // /dev/shm is normally a memory file system of its own, which forces the move to copy and
    // delete instead of renaming.
    TestTree elsewhere("/dev/shm");
    // Stops the test before it would use paths below an empty root.
    ASSERT_FALSE(elsewhere.root.empty());
    const std::string target = here.Write("lib/libcapi20.so.3.0", "library");
    for (const std::string& destination : {here.Path("moved"), elsewhere.Path("moved")})
    {
        // The link is made anew in each round because the move before has taken it away.
        const std::string link = here.Link(target, "libcapi20.so.3");
        EXPECT_TRUE(MoveEntry(link, destination)) << destination;
        EXPECT_FALSE(EntryExists(link)) << destination;
        EXPECT_TRUE(IsLink(destination)) << destination;
        // The target text must be unchanged, so the move may neither resolve the link nor copy the
        // library in its place.
        EXPECT_EQ(target, LinkTarget(destination)) << destination;
    }
    EXPECT_EQ("library", ReadBytes(target));
}

TEST(MoveEntry, MovesAFileToAnotherFileSystemReplacingWhatIsThere)
{
    TestTree here;
    TestTree elsewhere("/dev/shm");
    ASSERT_FALSE(elsewhere.root.empty());
    // The mode 0640 is given explicitly so that a copy that loses the mode shows up below.
    const std::string file        = here.Write("libcapi20.a", "archive", 0640);
    const std::string destination = elsewhere.Write("libcapi20.a", "old");

    EXPECT_TRUE(MoveEntry(file, destination));

    EXPECT_FALSE(EntryExists(file));
    EXPECT_EQ("archive", ReadBytes(destination));
    EXPECT_EQ(0640u, ModeBits(destination));
}

TEST(MoveEntry, ReplacesALinkAtTheDestinationAcrossFileSystems)
{
    TestTree here;
    TestTree elsewhere("/dev/shm");
    ASSERT_FALSE(elsewhere.root.empty());
    // The destination is itself a link. Writing through it would overwrite installed.so, so the
    // old link has to be replaced as an entry.
    const std::string oldTarget   = elsewhere.Write("installed.so", "installed");
    const std::string destination = elsewhere.Link(oldTarget, "libcapi20.so");
    // The target path need not exist, since only the text of the link is compared.
    const std::string link        = here.Link("/usr/lib/varnox/libcapi20.so.2", "libcapi20.so");

    EXPECT_TRUE(MoveEntry(link, destination));

    EXPECT_EQ("/usr/lib/varnox/libcapi20.so.2", LinkTarget(destination));
    EXPECT_EQ("installed", ReadBytes(oldTarget));
}

TEST(RestoreBackup, MovesMatchingVisibleFilesBackAndReplacesTheInstallersLinks)
{
    TestTree tree;
    tree.Write("backup/libcapi20.so.3", "system library");
    tree.Write("backup/libcapi20.a", "system archive");
    // Of the five entries only two may move. This one is hidden, the next does not match the
    // pattern, and the last is a directory whose name matches but which must stay with its
    // contents.
    tree.Write("backup/.libcapi-hidden", "hidden");
    tree.Write("backup/other.so", "other");
    tree.Write("backup/libcapi-dir/libcapi20.so", "nested");
    tree.MakeDirs("lib");
    // The link stands where the system library belongs. If the restore wrote through it, the file
    // would end up at the link's target and the link would stay.
    tree.Link("/usr/lib/varnox/libcapi20.so.3", "lib/libcapi20.so.3");

    RestoreBackup(tree.Path("backup"), tree.Path("lib"), "libcapi*");

    // Checked before the content, because reading alone would follow a link and could not tell the
    // two apart.
    EXPECT_FALSE(IsLink(tree.Path("lib/libcapi20.so.3")));
    EXPECT_EQ("system library", ReadBytes(tree.Path("lib/libcapi20.so.3")));
    EXPECT_EQ("system archive", ReadBytes(tree.Path("lib/libcapi20.a")));
    EXPECT_TRUE(EntryExists(tree.Path("backup/.libcapi-hidden")));
    EXPECT_TRUE(EntryExists(tree.Path("backup/other.so")));
    EXPECT_TRUE(EntryExists(tree.Path("backup/libcapi-dir/libcapi20.so")));
    EXPECT_FALSE(EntryExists(tree.Path("lib/libcapi-dir")));
}

TEST(RestoreBackup, MovesNothingWhenTheSystemDirectoryIsMissing)
{
    TestTree tree;
    const std::string kept = tree.Write("backup/lib32/libcapi20.so.3", "lib32");
    // The directory usr/lib32 was never made. The restore must not create it, and the backup must
    // keep the file rather than lose it.
    RestoreBackup(tree.Path("backup/lib32"), tree.Path("usr/lib32"), "libcapi*");
    EXPECT_EQ("lib32", ReadBytes(kept));
    EXPECT_FALSE(EntryExists(tree.Path("usr/lib32")));
}

TEST(MoveToBackup, MovesMatchingFilesAndLinksAsTheyAre)
{
    TestTree tree;
    // The real library lies in a subdirectory, so only the link in usr/lib matches directly, as a
    // system with a separate library directory might have it.
    const std::string library = tree.Write("usr/lib/x86_64/libcapi20.so.3.0.6", "system library");
    tree.Link(library, "usr/lib/libcapi20.so.3");
    tree.Write("usr/lib/libcapi20.a", "archive");
    tree.Write("usr/lib/.libcapi-hidden", "hidden");
    tree.Write("usr/lib/libother.so", "other");
    tree.Write("usr/lib/libcapi-dir/file", "nested");

    // The directory install/backup/lib does not exist yet, so the move has to create it along with
    // its parents.
    MoveToBackup(tree.Path("usr/lib"), tree.Path("install/backup/lib"), "libcapi*");

    // The backup keeps the link with its absolute target, which still resolves from the new place.
    EXPECT_EQ(library, LinkTarget(tree.Path("install/backup/lib/libcapi20.so.3")));
    EXPECT_EQ("archive", ReadBytes(tree.Path("install/backup/lib/libcapi20.a")));
    EXPECT_FALSE(EntryExists(tree.Path("usr/lib/libcapi20.so.3")));
    EXPECT_FALSE(EntryExists(tree.Path("usr/lib/libcapi20.a")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/.libcapi-hidden")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/libother.so")));
    EXPECT_TRUE(EntryExists(tree.Path("usr/lib/libcapi-dir/file")));
    // The library itself must not have moved along with the link.
    EXPECT_EQ("system library", ReadBytes(library));
}

TEST(MoveToBackup, MakesNoBackupDirectoryWhenNothingMatches)
{
    TestTree tree;
    tree.Write("usr/include/stdio.h", "x");
    // The first call finds a directory without a match, the second finds no directory at all.
    // Neither may leave even the parent directory install behind.
    MoveToBackup(tree.Path("usr/include"), tree.Path("install/backup/include"), "capi*.h");
    MoveToBackup(tree.Path("missing"), tree.Path("install/backup/lib32"), "libcapi*");
    EXPECT_FALSE(EntryExists(tree.Path("install")));
}

TEST(CopyIfExists, CopiesWithModeOverTheTargetAndSkipsAMissingSource)
{
    TestTree tree;
    const std::string source = tree.Write("setup", "program", 0755);
    // The old target has other content and a tighter mode, so both must be replaced: 0600 becomes
    // 0755.
    const std::string target = tree.Write("install/uninstall", "old", 0600);
    CopyIfExists(source, target);
    EXPECT_EQ("program", ReadBytes(target));
    EXPECT_EQ(0755u, ModeBits(target));
    // A missing source must not leave an empty file at the target.
    CopyIfExists(tree.Path("de/setup.mo"), tree.Path("install/setup.mo"));
    EXPECT_FALSE(EntryExists(tree.Path("install/setup.mo")));
}

} // namespace
