// Deleting, copying and moving entries, backups in both directions, never following a link;
// directories and entry files made for the payload copy.
#include "host/Files.h"

#include "host/Sha256.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    tree.Link(tree.Path("outside"), "install/a/to-outside-dir");
    tree.Link(outsideFile, "install/to-outside-file");
    tree.Link(tree.Path("nowhere"), "install/dangling");

    Log noLog;
    RemoveTree(tree.Path("install"), noLog);

    EXPECT_FALSE(EntryExists(tree.Path("install")));
    EXPECT_EQ("precious", ReadBytes(outsideFile));
    EXPECT_TRUE(EntryExists(tree.Path("outside")));
}

// An installation directory or build directory that is a link (to /etc, say) loses the link.
TEST(RemoveTree, ALinkGivenAsTheTreeGoesAsALinkAndItsTargetStaysWhole)
{
    TestTree tree;
    tree.Write("real/file", "f");
    tree.Write("real/sub/file", "f");
    const std::string link = tree.Link(tree.Path("real"), "link");
    TestLog log;

    RemoveTree(link, log);

    EXPECT_FALSE(EntryExists(link));
    EXPECT_EQ("f", ReadBytes(tree.Path("real/file")));
    EXPECT_EQ("f", ReadBytes(tree.Path("real/sub/file")));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_NE(std::string::npos,
              log.Lines()[0].find(": " + link + " is a symbolic link: removed the link only"))
        << log.Text();
}

TEST(RemoveTree, LeavesAFileAndAMissingPathAlone)
{
    TestTree tree;
    const std::string file = tree.Write("file", "f");
    Log noLog;
    RemoveTree(file, noLog);
    RemoveTree(tree.Path("missing"), noLog);
    EXPECT_EQ("f", ReadBytes(file));
}

struct LinkCase
{
    const char* name;
    const char* target; // "" for a plain file
    bool removed;
};

const LinkCase LinkCases[] = {
    {"into",        "/usr/lib/varnox/libcapi20.so.2",  true },
    {"dangling",    "/usr/lib/varnox/gone",            true },
    {"elsewhere",   "/usr/lib/x86_64/libcapi20.so.3",  false},
    {"name-prefix", "/usr/lib/varnoxx/libcapi20.so.3", false}, // not below the directory
    {"relative",    "libcapi20.so.3.0.6",              false},
    {"the-dir",     "/usr/lib/varnox",                 false},
    {"plain-file",  "",                                false},
};

TEST(RemoveLinkInto, RemovesOnlyLinksToSomethingInsideTheDirectory)
{
    TestTree tree;
    for (const LinkCase& c : LinkCases)
    {
        const std::string path =
            *c.target ? tree.Link(c.target, c.name) : tree.Write(c.name, "system library");
        RemoveLinkInto(path, "/usr/lib/varnox");
        EXPECT_EQ(c.removed, !EntryExists(path)) << c.name;
    }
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
    const std::string library = tree.Write("usr/lib/x86_64/libcapi20.so.3.0.6", "system library");
    tree.Link(library, "usr/lib/libcapi20.so.3");
    tree.Write("usr/lib/libcapi20.a", "archive");
    tree.Write("usr/lib/.libcapi-hidden", "hidden");
    tree.Write("usr/lib/libother.so", "other");
    tree.Write("usr/lib/libcapi-dir/file", "nested");

    MoveToBackup(tree.Path("usr/lib"), tree.Path("install/backup/lib"), "libcapi*", {}, {});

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
    MoveToBackup(tree.Path("usr/include"), tree.Path("install/backup/include"), "capi*.h", {}, {});
    MoveToBackup(tree.Path("missing"), tree.Path("install/backup/lib32"), "libcapi*", {}, {});
    EXPECT_FALSE(EntryExists(tree.Path("install")));
}

// A header the earlier installation wrote, unchanged, is its own: it goes instead of passing
// for the system's in the backup. One changed since, one of a name the installer does not write
// there although the earlier installation's files name it, and one they do not name are the
// system's and backed up.
TEST(MoveToBackup, OnlyTheEarlierInstallationsOwnUnchangedCopiesGo)
{
    TestTree tree;
    tree.Write("include/capi20.h", "ours");
    tree.Write("include/capi21.h", "ours, edited since");
    tree.Write("include/capi22.h", "the system's");
    tree.Write("include/capi-claimed.h", "the system's, claimed");
    const WrittenDigests earlierFiles = {
        {tree.Path("include/capi20.h"),       FileSha256(tree.Path("include/capi20.h"))      },
        {tree.Path("include/capi21.h"),       FileSha256(tree.Path("include/capi20.h"))      },
        {tree.Path("include/capi-claimed.h"), FileSha256(tree.Path("include/capi-claimed.h"))},
    };
    MoveToBackup(tree.Path("include"), tree.Path("install/backup"), "capi*.h",
                 {"capi20.h", "capi21.h", "capi22.h"}, earlierFiles);

    EXPECT_FALSE(EntryExists(tree.Path("include/capi20.h")));
    EXPECT_FALSE(EntryExists(tree.Path("install/backup/capi20.h")));
    EXPECT_EQ("ours, edited since", ReadBytes(tree.Path("install/backup/capi21.h")));
    EXPECT_EQ("the system's", ReadBytes(tree.Path("install/backup/capi22.h")));
    EXPECT_EQ("the system's, claimed", ReadBytes(tree.Path("install/backup/capi-claimed.h")));
}

// The roll-back: what the run made goes, the deepest first, wherever it is; what it replaced or
// found stays, and so does a directory it made that holds something else now.
TEST(RemoveCreatedEntries, RemovesWhatTheRunCreatedTheDeepestFirst)
{
    TestTree tree;
    TestLog log;
    tree.Write("work/found", "stays");
    tree.Write("work/replaced", "new");
    tree.Write("made/deeper/file", "x");
    tree.Write("work/new", "x");
    tree.Link("nowhere", "work/link");
    tree.Write("shared/foreign", "not the run's");
    RemoveCreatedEntries({tree.Path("made"), tree.Path("made/deeper"),
                          tree.Path("made/deeper/file"), tree.Path("shared"),
                          tree.Path("work/link"), tree.Path("work/new"), tree.Path("gone/already")},
                         log);
    for (const char* gone : {"made", "work/new", "work/link"})
    {
        EXPECT_FALSE(EntryExists(tree.Path(gone))) << gone;
    }
    for (const char* kept : {"work/found", "work/replaced", "shared/foreign"})
    {
        EXPECT_TRUE(EntryExists(tree.Path(kept))) << kept;
    }
    EXPECT_EQ("", log.Text());
}

TEST(CopyIfExists, CopiesWithModeOverTheTargetAndSkipsAMissingSource)
{
    TestTree tree;
    const std::string source = tree.Write("setup", "program", 0755);
    const std::string target = tree.Write("install/uninstall", "old", 0600);
    EXPECT_TRUE(CopyIfExists(source, target));
    EXPECT_EQ("program", ReadBytes(target));
    EXPECT_EQ(0755u, ModeBits(target));
    EXPECT_TRUE(CopyIfExists(tree.Path("de/setup.mo"), tree.Path("install/setup.mo")));
    EXPECT_FALSE(EntryExists(tree.Path("install/setup.mo")));
}

TEST(MakeDirectories, MakesEveryMissingParentAndToleratesWhatExists)
{
    TestTree tree;
    tree.MakeDirs("inst");
    MakeDirectories(tree.Path("inst/de/deep/er"));
    EXPECT_TRUE(wxDirExists(tree.Path("inst/de/deep/er")));
    MakeDirectories(tree.Path("inst/de")); // there already: nothing to do, nothing to fail
    const std::string file = tree.Write("file", "f");
    MakeDirectories(file + "/below"); // a file in the way: nothing made, the file stays
    EXPECT_EQ("f", ReadBytes(file));
}

// A pending file is new, beside its path, with the mode less the umask; placed, it replaces what
// stood at the path, a link as the link, and leaves no other name behind.
TEST(PendingFile, IsMadeBesideItsPathAndReplacesALinkThere)
{
    TestTree tree;
    const std::string victim = tree.Write("outside/victim", "precious", 0600);
    tree.MakeDirs("inst");
    const std::string path     = tree.Link(victim, "inst/tool");
    const mode_t previousUmask = umask(022);
    PendingFile file;
    const bool made = CreatePendingFile(path, 0777, file);
    umask(previousUmask);

    ASSERT_TRUE(made);
    EXPECT_EQ(tree.Path("inst/"), file.TemporaryPath.substr(0, tree.Path("inst/").size()));
    EXPECT_EQ('.', file.TemporaryPath[tree.Path("inst/").size()]);
    EXPECT_EQ(3, write(file.Fd, "new", 3));
    EXPECT_TRUE(ClosePendingFile(file));
    EXPECT_TRUE(PlacePendingFile(file, path));
    EXPECT_EQ("new", ReadBytes(path));
    EXPECT_EQ(0755u, ModeBits(path));
    EXPECT_EQ("precious", ReadBytes(victim));
    EXPECT_EQ(0600u, ModeBits(victim));
    EXPECT_EQ(std::vector<std::string>{"tool"}, NamesIn(tree.Path("inst")));
}

// Two pending files for one path get names of their own; a discarded one leaves nothing.
TEST(PendingFile, DiscardedLeavesNothingAndTheOldFileAsItWas)
{
    TestTree tree;
    const std::string path = tree.Write("inst/file", "old", 0600);
    PendingFile first, second;
    ASSERT_TRUE(CreatePendingFile(path, 0644, first));
    ASSERT_TRUE(CreatePendingFile(path, 0644, second));
    EXPECT_NE(first.TemporaryPath, second.TemporaryPath);
    errno = ENOSPC;
    DiscardPendingFile(first);
    EXPECT_EQ(ENOSPC, errno);
    DiscardPendingFile(second);
    EXPECT_EQ("old", ReadBytes(path));
    EXPECT_EQ(0600u, ModeBits(path));
    EXPECT_EQ(std::vector<std::string>{"file"}, NamesIn(tree.Path("inst")));
}

// As root, a pending file belongs to root also in a directory whose set-group-ID bit would give
// it the directory's group.
TEST(PendingFile, IsRootsAlsoInASetGroupIdDirectory)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root";
    }
    TestTree tree;
    const std::string dir = tree.MakeDirs("inst");
    ASSERT_EQ(0, chown(dir.c_str(), 0, 65534));
    ASSERT_EQ(0, chmod(dir.c_str(), 02775));
    PendingFile file;
    ASSERT_TRUE(CreatePendingFile(dir + "/file", 0644, file));
    ASSERT_TRUE(ClosePendingFile(file));
    ASSERT_TRUE(PlacePendingFile(file, dir + "/file"));
    struct stat info = {};
    ASSERT_EQ(0, stat((dir + "/file").c_str(), &info));
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(0u, info.st_gid);
}

// What no file can be made for: a directory at the path, a missing directory.
TEST(PendingFile, DirectoryAtThePathOrAMissingDirectoryIsAFailure)
{
    TestTree tree;
    const std::string dir = tree.MakeDirs("inst/taken");
    PendingFile file;
    errno = 0;
    EXPECT_FALSE(CreatePendingFile(dir, 0644, file));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_FALSE(CreatePendingFile(dir + "/", 0644, file));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_FALSE(CreatePendingFile(tree.Path("missing/file"), 0644, file));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(std::vector<std::string>{"taken"}, NamesIn(tree.Path("inst")));
    EXPECT_TRUE(NamesIn(dir).empty());
}

TEST(SetFileTime, SetsAccessAndModificationTime)
{
    TestTree tree;
    const std::string path = tree.Write("file", "f");
    const int fd           = open(path.c_str(), O_WRONLY);
    ASSERT_LE(0, fd);
    SetFileTime(fd, 1300000000);
    close(fd);
    struct stat info = {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(1300000000, info.st_mtime);
    EXPECT_EQ(1300000000, info.st_atime);
}

// A disk that fills up must not leave a cut-off uninstaller that crashes when started.
TEST(CopyIfExists, ACutOffCopyIsAFailureAndLeavesNothing)
{
    TestTree tree;
    const std::string source = tree.Write("setup", std::string(4096, 'p'), 0755);
    const std::string target = tree.Path("uninstall");
    EXPECT_FALSE(WithSmallFileLimit([&] { return CopyIfExists(source, target); }));
    EXPECT_FALSE(EntryExists(target));
}

} // namespace

// Only plain files named as this copy's pending files, of a process that is gone, are stale.
TEST(StaleTemporaries, OnlyPendingFilesOfAProcessThatIsGone)
{
    TestTree tree;
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        _exit(0);
    }
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    const std::string gone = std::to_string(child);
    const std::string self = std::to_string(getpid());
    const struct
    {
        std::string name;
        bool stale;
    } cases[] = {
        {".setup-" + gone + "-0",      true },
        {".setup-" + gone + "-17",     true },
        {".setup-" + self + "-0",      false}, // this run's own, still being written
        {".setup-" + gone + "-x",      false},
        {".setup-" + gone,             false},
        {".setup--0",                  false},
        {"setup-" + gone + "-0",       false},
        {".setup-" + gone + "-0.conf", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        const std::string path = tree.Write(c.name, "half a file");
        if (c.stale)
        {
            expected.push_back(path);
        }
    }
    tree.MakeDirs(".setup-" + gone + "-1");          // a directory is none of ours
    tree.Link("elsewhere", ".setup-" + gone + "-2"); // nor is a link
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, StaleTemporaries(tree.root));
}
