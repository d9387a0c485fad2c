// An install record read back: damaged, too deep or too long lines, only a plain file; and
// folded into the state its runs left.
#include "record/RecordFile.h"

#include "RecordTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class RecordFileTest : public RecordPlace
{
};

TEST_F(RecordFileTest, ADamagedLineEndsTheReadingAndKeepsWhatCameBefore)
{
    const std::string header = HeaderJson(SampleHeader()).dump() + "\n";
    const std::string good   = ToJson(Change("file", "removed", "/a")).dump() + "\n";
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

TEST_F(RecordFileTest, WithoutAHeaderThereIsNoRecord)
{
    EXPECT_FALSE(ReadRecord(RecordPath()));
    tree.Write("install/install-record.jsonl", ToJson(Change("file", "removed", "/a")).dump());
    EXPECT_FALSE(ReadRecord(RecordPath()));
    tree.Write("install/install-record.jsonl", "");
    EXPECT_FALSE(ReadRecord(RecordPath()));
}

struct FoldCase
{
    const char* name;
    std::vector<ChangeNote> changes;
    std::map<std::string, std::string> expected; // path -> action of the deciding entry
};

TEST(FoldRecord, TheLastEntryForAPathDecides)
{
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
        std::map<std::string, std::string> actions;
        for (const auto& [path, change] : FoldRecord(c.changes))
        {
            actions[path] = ActionWord(change.action);
        }
        EXPECT_EQ(c.expected, actions) << c.name;
    }
}

} // namespace
