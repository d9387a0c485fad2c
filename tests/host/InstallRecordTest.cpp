// The install record: digests, lines written as they happen, read back and folded into the
// state a run left.
#include "host/InstallRecord.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/TextFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Checks the install record from single digests up to a roll-back. Changes built by hand or by the
// host's file functions go to an InstallRecord, which writes them as JSON lines; ReadRecord parses
// the file back and FoldRecord reduces the changes to what is expected at each path.
// RecordFileTest drives a record directly, while RecordingTest points ActiveRecord at its own
// record and lets the host's functions note what they do. ActiveRecord is shared by the whole
// process, so a test that sets it must reset it to null before its record is destroyed.
constexpr const char* EmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Compared as text, so digests must come as 64 lower-case hex digits.
constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

RecordHeader SampleHeader()
{
    return {
        "1.0.0-g12345678",
        "VarnoX ISDN",
        "4.15.0",
        "x86_64",
        {"-q",     "-c"     },
        1797433200,
        "0f4c5e1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b",
        nullptr,
        {"driver", "console"}
    };
}

// Leaves the other fields at their defaults, so a test sets just those it looks at.
RecordChange Change(const std::string& kind, const std::string& action, const std::string& path)
{
    RecordChange change;
    change.kind   = kind;
    change.action = action;
    change.path   = path;
    return change;
}

// The path is the original place, the backup is where the file went. Folding expects the file
// under the backup's name from then on.
RecordChange Moved(const std::string& path, const std::string& backup)
{
    RecordChange change = Change("backup", "moved-to-backup", path);
    change.backup       = backup;
    return change;
}

// Takes its arguments in the same order as Moved: the path is still the original place and the
// backup the one just left, which lets the fold cancel the entry kept under the backup's name.
RecordChange Restored(const std::string& path, const std::string& backup)
{
    RecordChange change = Change("backup", "restored", path);
    change.backup       = backup;
    return change;
}

TEST(Sha256, DigestsKnownTextsWholeAndInPieces)
{
    TestTree tree;
    EXPECT_EQ(EmptyDigest, FileSha256(tree.Write("empty", "")));
    EXPECT_EQ(AbcDigest, FileSha256(tree.Write("abc", "abc")));

    // State has to carry over between updates: one byte and then two must give the digest of the
    // three at once.
    Sha256 pieces;
    pieces.Update("a", 1);
    pieces.Update("bc", 2);
    EXPECT_EQ(AbcDigest, pieces.HexDigest());
}

TEST(Sha256, OnlyAReadablePlainFileHasADigest)
{
    TestTree tree;
    const std::string file = tree.Write("file", "abc");
    // An empty text means "no digest" and can't be mistaken for an empty file, which has the
    // digest EmptyDigest. The link below points at a readable file, so following it would give
    // AbcDigest instead.
    EXPECT_EQ("", FileSha256(tree.Path("missing")));
    EXPECT_EQ("", FileSha256(tree.MakeDirs("dir")));
    EXPECT_EQ("", FileSha256(tree.Link(file, "link"))); // links are recorded by their text
}

TEST(RecordChange, EveryKindComesBackFromItsLine)
{
    RecordChange file            = Change("file", "created", "/usr/lib/varnox/driver/tavik.o");
    // More than 4294967295, the most 32 bits hold, so the field needs a wider type.
    file.size                    = 5000000000;
    file.sha256                  = AbcDigest;
    file.mode                    = "0644";
    file.uid                     = 0;
    file.gid                     = 7;
    RecordChange link            = Change("link", "created", "/etc/rc2.d/S19varnox");
    link.target                  = "../init.d/varnox";
    link.by                      = "update-rc.d varnox defaults";
    RecordChange command         = Change("command", "ran", "");
    command.command              = "make";
    // Negative as for a command ended by a signal; the command runner returns -15 after TERM.
    command.status               = -9;
    const RecordChange changes[] = {
        file, link, command,
        Moved("/usr/include/capi20.h", "/usr/lib/varnox/backup/include/capi20.h"),
        Change("directory", "removed", "/usr/lib/varnox")};
    for (const RecordChange& change : changes)
    {
        // Goes through real text, as a line in the file does. Since the JSON forms are compared, a
        // key absent on both sides counts as equal; the checks after the loop therefore look at
        // the presence of keys.
        const nlohmann::json line = nlohmann::json::parse(ToJson(change).dump());
        EXPECT_EQ(ToJson(change), ToJson(ChangeFromJson(line))) << line.dump();
        EXPECT_EQ("change", line["type"]);
    }
    EXPECT_EQ("", ToJson(command)["path"]); // a command names no path, but the key is there
    // A text that isn't set leaves out its key, unlike the path, which is written even when empty.
    EXPECT_FALSE(ToJson(file).contains("command"));
}

TEST(RecordChange, FieldsOfTheWrongTypeStayEmpty)
{
    // A wrong type costs just the field it is in: the path 7 stays empty and the size "big" stays
    // unset, which differs from a size of 0. The uid -1 is a number and is taken as it stands,
    // with no check of its range.
    const RecordChange change = ChangeFromJson(nlohmann::json::parse(
        R"({"type":"change","kind":"file","action":"created","path":7,"size":"big","uid":-1})"));
    EXPECT_EQ("file", change.kind);
    EXPECT_EQ("", change.path);
    EXPECT_FALSE(change.size);
    EXPECT_EQ(-1, change.uid);
}

// A path or command of bytes that are no UTF-8 comes back byte for byte, in the form the
// record documents: the array of the bytes' values. UTF-8 text stays a string.
TEST(RecordChange, TextThatIsNoUtf8ComesBackByteForByte)
{
    RecordChange change       = Change("link", "created", "/home/caf\xe9/\x1b[2J");
    change.target             = "/usr/lib/varnox/\xff";
    change.backup             = "/caf\xc3\xa9";
    const nlohmann::json line = ToJson(change);
    EXPECT_TRUE(line["path"].is_array());
    EXPECT_EQ(nlohmann::json::array({47, 97, 98, 128}),
              ToJson(Change("file", "created", "/ab\x80"))["path"]);
    EXPECT_TRUE(line["backup"].is_string());
    const RecordChange back = ChangeFromJson(nlohmann::json::parse(line.dump()));
    EXPECT_EQ(change.path, back.path);
    EXPECT_EQ(change.target, back.target);
    EXPECT_EQ(change.backup, back.backup);
    RecordChange command = Change("command", "ran", "");
    command.command      = "make -C /home/caf\xe9";
    EXPECT_EQ(command.command,
              ChangeFromJson(nlohmann::json::parse(ToJson(command).dump())).command);
    EXPECT_EQ("", ChangeFromJson(nlohmann::json::parse(R"({"path":[47,256]})")).path);
    EXPECT_EQ("", ChangeFromJson(nlohmann::json::parse(R"({"path":[47,"a"]})")).path);
}

// Starts without the install directory. Whether and when a test makes it decides if lines are
// written at once, held back or fail.
class RecordFileTest : public ::testing::Test
{
protected:
    // Lies one level below the tree's root, so a test can withhold, rename or block the record's
    // directory without touching the tree itself.
    std::string RecordPath() const
    {
        return tree.Path("install/install-record.jsonl");
    }

    TestTree tree;
    TestLog log;
};

TEST_F(RecordFileTest, AWrittenRunReadsBackWithHeaderChangesAndEnd)
{
    tree.MakeDirs("install");
    {
        InstallRecord record(RecordPath(), log);
        record.Begin(SampleHeader());
        record.Note(Change("directory", "created", tree.Path("install")));
        record.Note(Change("file", "removed", "/usr/bin/quorvel"));
        record.End(6);
    }
    const std::optional<RecordFile> read = ReadRecord(RecordPath());
    ASSERT_TRUE(read);
    EXPECT_EQ("header", read->header["type"]);
    EXPECT_EQ(1, read->header["record_version"]);
    EXPECT_EQ("setup", read->header["program"]);
    EXPECT_EQ("4.15.0", read->header["kernel"]);
    EXPECT_EQ(nlohmann::json::array({"-q", "-c"}), read->header["options"]);
    EXPECT_EQ("2026-12-16T15:00:00Z", read->header["started"]);
    EXPECT_EQ("0f4c5e1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b", read->header["run_id"]);
    EXPECT_EQ(nlohmann::json::array({"driver", "console"}), read->header["components"]);
    ASSERT_EQ(2u, read->changes.size());
    EXPECT_EQ("/usr/bin/quorvel", read->changes[1].path);
    ASSERT_TRUE(read->end);
    EXPECT_EQ(6, (*read->end)["exit"]);
    EXPECT_EQ("", log.Text());
}

// The record object is still alive during the reading, so a line held in a buffer until its
// destruction would be missing. The absent end is what tells a run cut short from a finished one.
TEST_F(RecordFileTest, EachLineIsInTheFileOnceNoted)
{
    tree.MakeDirs("install");
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    record.Note(Change("file", "removed", "/etc/udev/rules.d/10-varnox.rules"));

    const std::optional<RecordFile> sofar = ReadRecord(RecordPath()); // as a killed run leaves it
    ASSERT_TRUE(sofar);
    EXPECT_EQ(1u, sofar->changes.size());
    EXPECT_FALSE(sofar->end);
}

TEST_F(RecordFileTest, LinesWaitForTheDirectory)
{
    InstallRecord record(RecordPath(), log);
    // With no directory yet, the header and the first change are held in memory. That is a normal
    // state, not an error, hence the empty log at the end.
    record.Begin(SampleHeader());
    record.Note(Change("file", "removed", "/a"));
    EXPECT_FALSE(EntryExists(RecordPath()));

    tree.MakeDirs("install");
    // The first note after the directory appears writes all that was held, in order: header, "/a",
    // then this change. Were the header lost, ReadRecord would return nothing.
    record.Note(Change("directory", "created", tree.Path("install")));
    ASSERT_TRUE(ReadRecord(RecordPath()));
    EXPECT_EQ(2u, ReadRecord(RecordPath())->changes.size());
    EXPECT_EQ("", log.Text());
}

// A roll-back removes the installation directory with the record in it: no record is made there
// again while it is emptied. A directory made anew gets the record back, every line of it.
TEST_F(RecordFileTest, ADeletedFileComesBackOnlyInADirectoryMadeAnew)
{
    tree.MakeDirs("install");
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    // Just the file goes, its directory stays. A note must then not create the file again, but
    // still has to keep its change for later.
    unlink(RecordPath().c_str());
    record.Note(Change("file", "removed", "/a"));
    EXPECT_FALSE(EntryExists(RecordPath()));

    // Renaming keeps the old directory in existence, so the new one can't be given its inode
    // number and is a different directory under the same name.
    rename(tree.Path("install").c_str(), tree.Path("install.old").c_str());
    tree.MakeDirs("install");
    record.Note(Change("directory", "created", tree.Path("install")));
    ASSERT_TRUE(ReadRecord(RecordPath()));
    // Two, because the change noted while there was no file is written as well.
    EXPECT_EQ(2u, ReadRecord(RecordPath())->changes.size());
    EXPECT_EQ("", log.Text());
}

TEST_F(RecordFileTest, RelativePathsAreNotedAbsolute)
{
    tree.MakeDirs("install");
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    const std::string startDir = wxGetCwd().ToStdString();
    // The path is completed against the working directory at the time of the note. The reading
    // happens after the change back, so a path resolved only then would point elsewhere.
    ASSERT_EQ(0, chdir(tree.root.c_str()));
    record.Note(Change("file", "created", "readme"));
    // The working directory belongs to the whole process; left changed, it would affect the tests
    // that follow.
    ASSERT_EQ(0, chdir(startDir.c_str()));
    EXPECT_EQ(tree.Path("readme"), ReadRecord(RecordPath())->changes.at(0).path);
}

TEST_F(RecordFileTest, AFileThatCannotBeMadeIsLoggedOnce)
{
    // Opening a directory for writing fails even for root, whom missing permissions wouldn't stop.
    tree.MakeDirs("install/install-record.jsonl"); // a directory in the way
    {
        InstallRecord record(RecordPath(), log);
        // Three calls in a row need the file and can't have it, yet the log gets a single line.
        record.Begin(SampleHeader());
        record.Note(Change("file", "removed", "/a"));
        record.End(0);
    }
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Couldn't write file " + RecordPath()));
}

TEST_F(RecordFileTest, ADamagedLineEndsTheReadingAndKeepsWhatCameBefore)
{
    const std::string header = HeaderJson(SampleHeader()).dump() + "\n";
    const std::string good   = ToJson(Change("file", "removed", "/a")).dump() + "\n";
    // The third line breaks off inside a string and isn't valid JSON. Reading stops there: the
    // valid change after it isn't counted, so there is one change and not two, and the end line
    // isn't seen either.
    tree.Write("install/install-record.jsonl",
               header + good + "{\"type\":\"change\",\"kind\n" + good + "{\"type\":\"end\"}\n");
    const std::optional<RecordFile> read = ReadRecord(RecordPath());
    ASSERT_TRUE(read);
    EXPECT_EQ(1u, read->changes.size());
    EXPECT_FALSE(read->end);
}

// A change line whose "by" field holds depth nested arrays; the fields it needs stay whole.
std::string NestedLine(std::size_t depth)
{
    return "{\"type\":\"change\",\"kind\":\"file\",\"action\":\"removed\",\"path\":\"/b\","
           "\"by\":" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Lines too deep or too long to be read safely are damaged lines: the reading ends there with
// what came before, never with the stack or memory spent on them.
TEST_F(RecordFileTest, TooDeepOrTooLongLinesAreDamaged)
{
    const std::string header = HeaderJson(SampleHeader()).dump() + "\n";
    const std::string good   = ToJson(Change("file", "removed", "/a")).dump() + "\n";
    const std::string longPath(1 << 20, 'x');
    // With the line's own object, 63 arrays nest 64 levels deep; brackets in strings do not count.
    std::vector<std::pair<std::string, std::size_t>> cases;
    cases.emplace_back(NestedLine(63), 3);
    cases.emplace_back(NestedLine(64), 1);
    cases.emplace_back(NestedLine(100000), 1);
    cases.emplace_back("{\"type\":\"change\",\"path\":\"/" + longPath + "\"}", 1);
    cases.emplace_back("{\"type\":\"change\",\"path\":\"/\\\"" + std::string(100, '[') + "\"}", 3);
    for (const auto& [line, changes] : cases)
    {
        tree.Write("install/install-record.jsonl", header + good + line + "\n" + good);
        const std::optional<RecordFile> read = ReadRecord(RecordPath());
        ASSERT_TRUE(read) << line.substr(0, 80);
        EXPECT_EQ(changes, read->changes.size()) << line.substr(0, 80);
        EXPECT_EQ("/a", read->changes.at(0).path);
    }
    tree.Write("install/install-record.jsonl", NestedLine(100000) + "\n" + good);
    EXPECT_FALSE(ReadRecord(RecordPath())); // a header that deep is none
}

// Only a plain file is read: not through a link, not a device, and a FIFO never makes the
// reader wait for a writer that does not come.
TEST_F(RecordFileTest, OnlyAPlainFileAtThePathIsRead)
{
    const std::string record = HeaderJson(SampleHeader()).dump() + "\n";
    const std::string real   = tree.Write("elsewhere/record.jsonl", record);
    tree.MakeDirs("install");
    ASSERT_EQ(0, symlink(real.c_str(), RecordPath().c_str()));
    EXPECT_FALSE(ReadRecord(RecordPath()));
    unlink(RecordPath().c_str());
    ASSERT_EQ(0, symlink("/dev/zero", RecordPath().c_str()));
    EXPECT_FALSE(ReadRecord(RecordPath()));
    EXPECT_FALSE(ReadRecord("/dev/zero"));
    unlink(RecordPath().c_str());
    ASSERT_EQ(0, mkfifo(RecordPath().c_str(), 0600));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        alarm(60); // ends a reader that waits, as a killed child
        _exit(ReadRecord(RecordPath()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "the reader waited on the FIFO";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A FIFO at the path is no place for the record either: the run's lines never wait on it, and
// the log says once that the record could not be written.
TEST_F(RecordFileTest, AFifoAtThePathIsNeverWrittenTo)
{
    tree.MakeDirs("install");
    ASSERT_EQ(0, mkfifo(RecordPath().c_str(), 0600));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        alarm(60); // ends a writer that waits, as a killed child
        InstallRecord record(RecordPath(), log);
        record.Begin(SampleHeader());
        for (int n = 0; n < 2000; ++n) // well beyond what a pipe holds
        {
            record.Note(Change("file", "removed", "/a/path/long/enough/to/fill/a/pipe/soon"));
        }
        record.End(0);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "the writer waited on the FIFO";
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Couldn't write file " + RecordPath()));
}

TEST_F(RecordFileTest, WithoutAHeaderThereIsNoRecord)
{
    // Three ways to have no header: no file, a file whose first line is a valid change, and an
    // empty file. None gives a record with empty fields; the result is unset.
    EXPECT_FALSE(ReadRecord(RecordPath()));
    tree.Write("install/install-record.jsonl", ToJson(Change("file", "removed", "/a")).dump());
    EXPECT_FALSE(ReadRecord(RecordPath()));
    tree.Write("install/install-record.jsonl", "");
    EXPECT_FALSE(ReadRecord(RecordPath()));
}

// One history in the order it was noted, and what should be left of it. An empty map means that
// the history leaves nothing to expect.
struct FoldCase
{
    const char* name;
    std::vector<RecordChange> changes;
    std::map<std::string, std::string> expected; // path -> action of the deciding entry
};

TEST(FoldRecord, TheLastEntryForAPathDecides)
{
    // The last case, traced: the file is created at its original path, the move makes
    // "/b/capi20.h" the expected place, and restoring cancels that. The early "created" entry must
    // be gone too, or the result would still name the original path.
    const FoldCase cases[] = {
        {"created stays",
         {Change("file", "created", "/a"), Change("directory", "created", "/d")},
         {{"/a", "created"}, {"/d", "created"}}                                                                         },
        {"removed ends it",                       {Change("file", "created", "/a"), Change("file", "removed", "/a")}, {}},
        {"replaced after removed",
         {Change("file", "removed", "/a"), Change("file", "replaced", "/a")},
         {{"/a", "replaced"}}                                                                                           },
        {"built and edited expect",
         {Change("file", "built", "/m.ko"), Change("edited", "edited", "/etc/inittab")},
         {{"/m.ko", "built"}, {"/etc/inittab", "edited"}}                                                               },
        {"commands name nothing",                 {Change("command", "ran", "")},                                     {}},
        {"a backup is expected at its new place",
         {Moved("/usr/include/capi20.h", "/b/capi20.h")},
         {{"/b/capi20.h", "moved-to-backup"}}                                                                           },
        {"a restored backup is expected nowhere",
         {Change("file", "created", "/usr/include/capi20.h"),
          Moved("/usr/include/capi20.h", "/b/capi20.h"),
          Restored("/usr/include/capi20.h", "/b/capi20.h")},
         {}                                                                                                             },
    };
    for (const FoldCase& c : cases)
    {
        // Cut down to path and action, so that whole maps can be compared: a surplus path fails as
        // surely as a missing one.
        std::map<std::string, std::string> actions;
        for (const auto& [path, change] : FoldRecord(c.changes))
        {
            actions[path] = change.action;
        }
        EXPECT_EQ(c.expected, actions) << c.name;
    }
}

TEST(DescribeEntry, TellsFilesDirectoriesAndLinksApart)
{
    TestTree tree;
    // The mode comes back as octal text with a leading zero and without the file type bits, so
    // 0640 reads "0640".
    const std::string file       = tree.Write("file", "abc", 0640);
    const RecordChange described = DescribeEntry(file, "created");
    EXPECT_EQ("file", described.kind);
    EXPECT_EQ("created", described.action);
    EXPECT_EQ(3, described.size);
    EXPECT_EQ(AbcDigest, described.sha256);
    EXPECT_EQ("0640", described.mode);
    EXPECT_EQ(static_cast<int>(getuid()), described.uid);

    // Set by chmod, since the umask may take bits away from the mode given when a directory is
    // made.
    chmod(tree.MakeDirs("dir").c_str(), 0750);
    EXPECT_EQ("directory", DescribeEntry(tree.Path("dir"), "created").kind);
    EXPECT_EQ("0750", DescribeEntry(tree.Path("dir"), "created").mode);
    // The target is the link's own text, not what it resolves to; seen from the tree's root,
    // "../file" lies outside the tree.
    EXPECT_EQ("../file", DescribeEntry(tree.Link("../file", "link"), "created").target);
    // An empty kind is the sign that nothing is there; the given action doesn't change that.
    EXPECT_EQ("", DescribeEntry(tree.Path("missing"), "created").kind);
}

TEST(CreatedPaths, OnlyWhatTheRunMadeAndStillHas)
{
    TestTree tree;
    TestLog log;
    InstallRecord record(tree.Path("install-record.jsonl"), log);
    record.Begin(SampleHeader());
    // "/w/a" still counts as created after its replacement, where a fold would show just
    // "replaced". "/etc/x" was merely replaced, so it was there before the run, and the link is
    // gone again. None of these paths is made here: the answer rests on the notes.
    for (const RecordChange& change :
         {Change("directory", "created", "/w"), Change("file", "created", "/w/a"),
          Change("file", "replaced", "/w/a"), Change("file", "replaced", "/etc/x"),
          Change("link", "created", "/usr/bin/quorvel"),
          Change("link", "removed", "/usr/bin/quorvel"), Change("file", "removed", "/usr/lib/old"),
          Change("edited", "edited", "/etc/inittab")})
    {
        record.Note(change);
    }
    EXPECT_EQ((std::vector<std::string>{"/w", "/w/a"}), record.CreatedPaths());
}

// The host's functions with a record active: each notes what it changed, nothing else.
class RecordingTest : public ::testing::Test
{
protected:
    // The directory comes first, so the header reaches the file at once and Noted can read it at
    // any point of a test.
    void SetUp() override
    {
        tree.MakeDirs("install");
        record.Begin(SampleHeader());
        ActiveRecord = &record;
    }

    // Runs even after a failed assertion and before the members are destroyed, so the global never
    // outlives the record it points at.
    void TearDown() override
    {
        ActiveRecord = nullptr;
    }

    // "kind action path" of every change noted so far, paths below the tree shortened.
    std::vector<std::string> Noted() const
    {
        std::vector<std::string> noted;
        const std::optional<RecordFile> read = ReadRecord(record.FilePath());
        // An unreadable record gives an empty list, which then fails the caller's comparison. The
        // conditional makes a temporary vector, and the loop keeps it alive until it ends.
        for (const RecordChange& change : read ? read->changes : std::vector<RecordChange>())
        {
            std::string path = change.path;
            // The slash belongs to the comparison: with the root "/tmp/t1", a path such as
            // "/tmp/t12/a" must not be shortened.
            if (path.compare(0, tree.root.size() + 1, tree.root + "/") == 0)
            {
                path = path.substr(tree.root.size() + 1);
            }
            // A command has no path, so path and command can simply be joined: "command ran "
            // followed by "true".
            noted.push_back(change.kind + " " + change.action + " " + path + change.command);
        }
        return noted;
    }

    TestTree tree;
    TestLog log;
    // Declared after the tree and the log because it is built from both, and destroyed before
    // them.
    InstallRecord record{tree.Path("install/install-record.jsonl"), log};
};

TEST_F(RecordingTest, EachChangeIsNotedOnceAsWhatItIs)
{
    tree.Write("source", "abc");
    tree.Write("old", "old");
    tree.Write("edit", "first\n# end of list\n");
    // Each level made gets its own entry, the parent first.
    MakeDirectories(tree.Path("a/b"));
    MakeLink("../source", tree.Path("a/link"));
    CopyIfExists(tree.Path("source"), tree.Path("a/copy"));
    // The target exists already, so the same call that noted "created" for the copy notes
    // "replaced" here.
    CopyIfExists(tree.Path("source"), tree.Path("old"));
    WriteFileBytes(tree.Path("a/b/bytes"), "bytes");
    WriteTextLines(tree.Path("a/copy"), wxArrayString(1, "line"), 0755);
    InsertLineBeforeMatch(tree.Path("edit"), "^# end", "added");
    // Matches no line and so changes nothing; like the removal of a missing file below, it must
    // leave no entry.
    RemoveFirstMatchingLine(tree.Path("edit"), "^nothing matches$");
    RemoveIfExists(tree.Path("missing"));
    // The file inside is noted before its directory, the order in which they have to be removed.
    RemoveTree(tree.Path("a/b"), log);
    RunCommand("true", log);
    EXPECT_EQ((std::vector<std::string>{
                  "directory created a", "directory created a/b", "link created a/link",
                  "file created a/copy", "file replaced old", "file created a/b/bytes",
                  "file replaced a/copy", "edited edited edit", "file removed a/b/bytes",
                  "directory removed a/b", "command ran true"}),
              Noted());
    const std::map<std::string, RecordChange> state =
        FoldRecord(ReadRecord(record.FilePath())->changes);
    // The later replacement decides, so the mode is the one given to WriteTextLines. The digest of
    // the edited file likewise has to be taken after the edit, not before.
    EXPECT_EQ("0755", state.at(tree.Path("a/copy")).mode);
    EXPECT_EQ(FileSha256(tree.Path("edit")), state.at(tree.Path("edit")).sha256);
    EXPECT_EQ("../source", state.at(tree.Path("a/link")).target);
}

// Neither the removal of the record file nor a later note may bring it back, or a roll-back could
// never empty the directory.
TEST_F(RecordingTest, TheRecordFileItselfIsNeverNoted)
{
    RemoveIfExists(record.FilePath());
    EXPECT_FALSE(EntryExists(record.FilePath()));
    record.Note(Change("file", "removed", "/a")); // waits: the directory is the one it left
    EXPECT_FALSE(EntryExists(record.FilePath()));
}

TEST_F(RecordingTest, BackupsAreNotedBothWays)
{
    tree.Write("include/capi20.h", "system");
    MoveToBackup(tree.Path("include"), tree.Path("install/backup"), "capi*.h", {"capi20.h"});
    RestoreBackup(tree.Path("install/backup"), tree.Path("include"), "capi*.h");
    EXPECT_EQ((std::vector<std::string>{"directory created install/backup",
                                        "backup moved-to-backup include/capi20.h",
                                        "backup restored include/capi20.h"}),
              Noted());
    const RecordChange moved = ReadRecord(record.FilePath())->changes.at(1);
    EXPECT_EQ(tree.Path("install/backup/capi20.h"), moved.backup);
    EXPECT_EQ(FileSha256(tree.Path("include/capi20.h")), moved.sha256);
}

// A header the earlier installation wrote, unchanged, is its own: it goes instead of passing
// for the system's in the backup. One changed since, one no record knows, one of a name the
// installer does not write there although the record claims it, and one this run put back from
// the backup area are the system's and backed up.
TEST(PreviousInstallation, OnlyItsOwnUnchangedCopiesAreRemovedNotBackedUp)
{
    TestTree tree;
    TestLog log;
    const std::string recordPath = tree.Path("install/install-record.jsonl");
    tree.MakeDirs("install");
    tree.Write("include/capi20.h", "ours");
    tree.Write("include/capi21.h", "ours, edited since");
    tree.Write("include/capi22.h", "the system's");
    tree.Write("include/capi-claimed.h", "the system's, claimed");
    tree.Write("include/capi23.h", "the system's, equal to ours");
    RecordChange ours   = DescribeEntry(tree.Path("include/capi20.h"), "created");
    RecordChange edited = DescribeEntry(tree.Path("include/capi21.h"), "replaced");
    edited.sha256       = FileSha256(tree.Path("include/capi20.h"));
    {
        InstallRecord previous(recordPath, log);
        previous.Begin(SampleHeader());
        previous.Note(ours);
        previous.Note(edited);
        previous.Note(DescribeEntry(tree.Path("include/capi-claimed.h"), "created"));
        previous.Note(DescribeEntry(tree.Path("include/capi23.h"), "created"));
        previous.End(0);
    }
    // capi23.h was in the backup area, where this run's removal of the earlier one finds it.
    const wxString backup = tree.Path("install/backup");
    rename(tree.Path("include/capi23.h").c_str(), tree.Path("capi23.h").c_str());
    tree.MakeDirs("install/backup");
    rename(tree.Path("capi23.h").c_str(), tree.Path("install/backup/capi23.h").c_str());
    InstallRecord record(recordPath, log);
    record.Begin(SampleHeader());
    ActiveRecord = &record;
    RestoreBackup(backup, tree.Path("include"), "capi*.h");
    MoveToBackup(tree.Path("include"), backup, "capi*.h", {"capi20.h", "capi21.h", "capi23.h"});
    ActiveRecord = nullptr;

    EXPECT_FALSE(EntryExists(tree.Path("include/capi20.h")));
    EXPECT_FALSE(EntryExists(tree.Path("install/backup/capi20.h")));
    EXPECT_EQ("ours, edited since", ReadBytes(tree.Path("install/backup/capi21.h")));
    EXPECT_EQ("the system's", ReadBytes(tree.Path("install/backup/capi22.h")));
    EXPECT_EQ("the system's, claimed", ReadBytes(tree.Path("install/backup/capi-claimed.h")));
    EXPECT_EQ("the system's, equal to ours", ReadBytes(tree.Path("install/backup/capi23.h")));
    const std::vector<RecordChange> changes = ReadRecord(recordPath)->changes;
    EXPECT_EQ(1,
              std::count_if(changes.begin(), changes.end(),
                            [](const RecordChange& change) { return change.action == "removed"; }));
}

TEST(PreviousInstallation, WithoutARecordEverythingIsBackedUp)
{
    TestTree tree;
    tree.Write("include/capi20.h", "ours");
    MoveToBackup(tree.Path("include"), tree.Path("install/backup"), "capi*.h", {"capi20.h"});
    EXPECT_EQ("ours", ReadBytes(tree.Path("install/backup/capi20.h")));
}

// The roll-back: what the run made goes, the deepest first, wherever it is; what it replaced or
// found stays, and so does a directory it made that holds something else now.
TEST_F(RecordingTest, TheRollBackRemovesWhatTheRunCreated)
{
    tree.Write("work/found", "stays");
    tree.Write("work/replaced", "old");
    MakeDirectories(tree.Path("made/deeper"));
    MakeDirectories(tree.Path("shared"));
    WriteFileBytes(tree.Path("made/deeper/file"), "x");
    WriteFileBytes(tree.Path("work/new"), "x");
    WriteFileBytes(tree.Path("work/replaced"), "new");
    // Points at nothing, so the roll-back finds it only by looking at the link itself and not at
    // its target.
    MakeLink("nowhere", tree.Path("work/link"));
    // Switched off while the foreign file is written, so that it can't count as the run's own.
    ActiveRecord = nullptr;
    tree.Write("shared/foreign", "not the run's");
    ActiveRecord = &record;

    // Goes from the deepest entry up, as a directory can be removed only when empty. "shared"
    // isn't empty and stays, which is expected and therefore not logged.
    RemoveEntriesThisRunCreated(log);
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

TEST(NoteChange, NothingIsNotedWithoutAnActiveRecord)
{
    // Guards against a pointer left behind by an earlier test, which would make the checks below
    // meaningless.
    ASSERT_EQ(nullptr, ActiveRecord);
    EXPECT_FALSE(Recording("/usr/bin/quorvel"));
    NoteChange(Change("file", "removed", "/a")); // goes nowhere, harms nothing

    TestTree tree;
    TestLog log;
    InstallRecord record(tree.Path("install-record.jsonl"), log);
    ActiveRecord = &record;
    EXPECT_TRUE(Recording("/usr/bin/quorvel"));
    EXPECT_FALSE(Recording(record.FilePath())); // the record never names itself
    ActiveRecord = nullptr;
}

} // namespace

// A re-install keeps another kernel's build: the record names again, as the earlier one did, what
// is still there at that path and below; not a sibling that only begins with its name, not what
// is gone, and nothing of it counts as made by this run.
TEST(PreviousInstallation, KeptEntriesAreNotedAgainAsTheyWereRecorded)
{
    TestTree tree;
    TestLog log;
    const std::string recordPath = tree.Path("install/install-record.jsonl");
    tree.MakeDirs("install/kernels/4.19/driver");
    tree.Write("install/kernels/4.19/driver/tavik.o", "module");
    tree.Write("install/kernels/4.19.1/tavik.o", "the other's");
    tree.Write("install/kernels/4.19/gone", "soon gone");
    RecordChange module = DescribeEntry(tree.Path("install/kernels/4.19/driver/tavik.o"), "built");
    {
        InstallRecord previous(recordPath, log);
        previous.Begin(SampleHeader());
        previous.Note(DescribeEntry(tree.Path("install/kernels/4.19"), "created"));
        previous.Note(module);
        previous.Note(DescribeEntry(tree.Path("install/kernels/4.19/gone"), "created"));
        previous.Note(DescribeEntry(tree.Path("install/kernels/4.19.1/tavik.o"), "built"));
        previous.End(0);
    }
    tree.Write("install/kernels/4.19/driver/tavik.o", "changed since");
    unlink(tree.Path("install/kernels/4.19/gone").c_str());
    InstallRecord record(recordPath, log);
    record.Begin(SampleHeader());
    ActiveRecord = &record;
    KeepRecorded(tree.Path("install/kernels/4.19"));
    ActiveRecord = nullptr;

    const std::vector<RecordChange> changes = ReadRecord(recordPath)->changes;
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(tree.Path("install/kernels/4.19"), changes[0].path);
    EXPECT_EQ("built", changes[1].action);
    EXPECT_EQ(module.sha256, changes[1].sha256); // as recorded: a verification sees the change
    EXPECT_TRUE(record.CreatedPaths().empty());
}
