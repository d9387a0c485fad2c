// An installation's entries checked against what its record expects.
#include "verify/Verification.h"

#include "host/EntryState.h"
#include "host/Sha256.h"
#include "record/RecordLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// What the record would say about path as it is now.
ChangeNote Recorded(const std::string& path, NoteAction action = NoteAction::Created)
{
    return EntryAt(path, action);
}

// How one alteration after recording shows.
struct AlterationCase
{
    // Printed with each failed expectation, since all the cases run inside one test.
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; whatever they touch
    // is reached through the tree passed in.
    void (*alter)(const TestTree& tree);
    // Expected outcome, together with the names of the differing properties. That list is compared
    // whole and in order, so "content" has to stand before "mode"; it stays empty for Ok and for
    // Missing.
    EntryStatus status;
    std::vector<std::string> what;
};

// Every case starts from a regular file "file" holding "bytes\n". The "same size" case replaces
// these six bytes with six others, so the size cannot give the change away and the content itself
// has to be compared. Where the kind of entry changes, "kind" alone is expected, with no mode or
// content beside it.
const AlterationCase AlterationCases[] = {
    {"untouched",           [](const TestTree&) {},                  EntryStatus::Ok,      {}},
    {"same size",
     [](const TestTree& t) { t.Write("file", "Bytes\n"); },
     EntryStatus::Changed,
     {"content"}                                                                             },
    {"longer",
     [](const TestTree& t) { t.Write("file", "bytes and more\n"); },
     EntryStatus::Changed,
     {"content"}                                                                             },
    {"mode",
     [](const TestTree& t) { chmod(t.Path("file").c_str(), 0600); },
     EntryStatus::Changed,
     {"mode"}                                                                                },
    {"content and mode",
     [](const TestTree& t) { t.Write("file", "other\n", 0755); },
     EntryStatus::Changed,
     {"content", "mode"}                                                                     },
    {"deleted",
     [](const TestTree& t) { unlink(t.Path("file").c_str()); },
     EntryStatus::Missing,
     {}                                                                                      },
    {"a link instead",
     [](const TestTree& t)
     {
         // The name must be free first, as a symbolic link cannot be created over an existing
         // entry. The target "elsewhere" is not created, so the link dangles.
         unlink(t.Path("file").c_str());
         t.Link("elsewhere", "file");
     },                                                              EntryStatus::Changed,
     {"kind"}                                                                                },
    {"a directory instead",
     [](const TestTree& t)
     {
         unlink(t.Path("file").c_str());
         t.MakeDirs("file");
     },                                                              EntryStatus::Changed,
     {"kind"}                                                                                },
    {"a pipe instead",
     [](const TestTree& t)
     {
         // mkfifo fails with EEXIST while the file is still there. An ordinary open of a pipe for
         // reading waits for a writer, so this case also needs the kind to be settled before any
         // content is read.
         unlink(t.Path("file").c_str());
         mkfifo(t.Path("file").c_str(), 0644);
     },                                                              EntryStatus::Changed,
     {"kind"}                                                                                },
};

} // namespace

TEST(CheckEntry, NamesWhatDiffersInAFile)
{
    for (const AlterationCase& c : AlterationCases)
    {
        TestTree tree;
        const std::string path      = tree.Write("file", "bytes\n");
        const ChangeNote expected   = Recorded(path);
        c.alter(tree);
        const Finding finding = CheckEntry(path, expected);
        EXPECT_EQ(c.status, finding.status) << c.name;
        EXPECT_EQ(c.what, finding.what) << c.name;
        EXPECT_EQ(path, finding.path) << c.name;
    }
}

TEST(CheckEntry, ALinkIsComparedByItsTargetAndNeverFollowed)
{
    TestTree tree;
    tree.Write("target", "one\n");
    const std::string link      = tree.Link(tree.Path("target"), "link");
    const ChangeNote expected   = Recorded(link);
    tree.Write("target", "two\n"); // what the link points to is not the link's business
    EXPECT_EQ(EntryStatus::Ok, CheckEntry(link, expected).status);
    unlink(link.c_str());
    tree.Link(tree.Path("other"), "link"); // dangling, and another target
    const Finding finding = CheckEntry(link, expected);
    EXPECT_EQ(EntryStatus::Changed, finding.status);
    EXPECT_EQ(std::vector<std::string>{"target"}, finding.what);
}

TEST(CheckEntry, ADirectoryIsComparedByModeOnly)
{
    TestTree tree;
    const std::string dir = tree.MakeDirs("dir");
    chmod(dir.c_str(), 0755);
    const ChangeNote expected = Recorded(dir);
    tree.Write("dir/new", "x");
    EXPECT_EQ(EntryStatus::Ok, CheckEntry(dir, expected).status) << "a new entry inside";
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(std::vector<std::string>{"mode"}, CheckEntry(dir, expected).what);
}

TEST(CheckEntry, AnOwnerOtherThanRecordedIsAChange)
{
    TestTree tree;
    const std::string path = tree.Write("file", "bytes\n");
    ChangeNote expected    = Recorded(path);
    expected.uid           = *expected.uid + 1;
    EXPECT_EQ(std::vector<std::string>{"owner"}, CheckEntry(path, expected).what);
}

TEST(CheckEntry, ABackupPlaceExpectsItsContentOrTarget)
{
    TestTree tree;
    const std::string file = tree.Write("backup/capi20.h", "system header\n");
    ChangeNote moved;
    moved.kind   = NoteKind::Backup;
    moved.action = NoteAction::MovedToBackup;
    moved.path   = "/usr/include/capi20.h";
    moved.backup = file;
    moved.size   = 14;
    moved.sha256 = FileSha256(file);
    EXPECT_EQ(EntryStatus::Ok, CheckEntry(file, moved).status);
    tree.Write("backup/capi20.h", "system header, edited\n");
    EXPECT_EQ(std::vector<std::string>{"content"}, CheckEntry(file, moved).what);

    const std::string link = tree.Link("/usr/lib/libcapi20.so.3.0", "backup/libcapi20.so.3");
    ChangeNote movedLink   = moved;
    movedLink.sha256.clear();
    movedLink.size.reset();
    movedLink.target = "/usr/lib/libcapi20.so.3.0";
    EXPECT_EQ(EntryStatus::Ok, CheckEntry(link, movedLink).status);
    EXPECT_EQ(std::vector<std::string>{"kind"}, CheckEntry(file, movedLink).what);
}

TEST(RoleOf, NamesTheRegistrationAndTheDriverModule)
{
    ChangeNote entry;
    entry.kind   = NoteKind::Link;
    entry.action = NoteAction::Created;
    entry.path   = "/etc/systemd/system/multi-user.target.wants/varnox.service";
    entry.by     = "systemctl enable varnox";
    EXPECT_EQ(EntryRole::Registration, RoleOf(entry)) << "made by a registration command";
    entry.by.clear();
    EXPECT_EQ(EntryRole::Plain, RoleOf(entry));
    entry.path = "/etc/rc2.d/S19varnox";
    EXPECT_EQ(EntryRole::Registration, RoleOf(entry)) << "an rc link made by hand";
    entry      = ChangeNote();
    entry.kind = NoteKind::File;
    entry.path = "/etc/systemd/system/varnox.service";
    EXPECT_EQ(EntryRole::Registration, RoleOf(entry)) << "the unit";
    entry.kind = NoteKind::Edited;
    entry.path = "/etc/inittab";
    EXPECT_EQ(EntryRole::Registration, RoleOf(entry)) << "inittab";
    entry.kind   = NoteKind::File;
    entry.action = NoteAction::Built;
    entry.path   = "/usr/lib/varnox/driver/tavik.o";
    EXPECT_EQ(EntryRole::DriverModule, RoleOf(entry));
}

TEST(FindingLogText, ReadsAsTheOperatorsLineInEnglish)
{
    Finding finding;
    finding.status = EntryStatus::Changed;
    finding.path   = "/usr/include/capi20.h";
    // The names are joined by a comma without a space, in the order given here.
    finding.what   = {"content", "mode"};
    EXPECT_EQ("CHANGED content,mode /usr/include/capi20.h", FindingLogText(finding));
    finding.status = EntryStatus::Missing;
    finding.what.clear();
    finding.role = EntryRole::Registration;
    EXPECT_EQ("MISSING /usr/include/capi20.h (start-up registration)", FindingLogText(finding));
    finding.status = EntryStatus::Unreadable;
    finding.role   = EntryRole::DriverModule;
    EXPECT_EQ("UNREADABLE /usr/include/capi20.h (driver module)", FindingLogText(finding));
}

TEST(VerifyInstallation, ChecksTheFoldOfTheRecordAndLogsEachFinding)
{
    TestTree tree;
    const std::string kept    = tree.Write("kept", "kept\n");
    const std::string altered = tree.Write("altered", "before\n");
    const std::string gone    = tree.Write("gone", "gone\n");
    const std::string removed = tree.Write("removed", "removed\n");
    std::ofstream record(tree.Path("record.jsonl"));
    record << R"({"type":"header","record_version":1,"program":"setup"})"
           << "\n";
    for (const std::string& path : {kept, altered, gone, removed})
    {
        record << ToJson(Recorded(path)).dump() << "\n";
    }
    ChangeNote removal;
    removal.kind   = NoteKind::File;
    removal.action = NoteAction::Removed;
    removal.path   = removed;
    record << ToJson(removal).dump() << "\n";
    record.close();
    tree.Write("altered", "after\n");
    unlink(gone.c_str());
    unlink(removed.c_str()); // the record expects it gone: no finding

    TestLog log;
    const Verification result = VerifyInstallation(tree.Path("record.jsonl"), log);
    EXPECT_TRUE(result.recordFound);
    EXPECT_EQ(3u, result.checked);
    ASSERT_EQ(2u, result.findings.size());
    EXPECT_EQ(altered, result.findings[0].path);
    EXPECT_EQ(EntryStatus::Missing, result.findings[1].status);
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("CHANGED content " + altered)) << text;
    EXPECT_NE(std::string::npos, text.find("MISSING " + gone)) << text;
    EXPECT_NE(std::string::npos, text.find("3 entries checked, 2 differ")) << text;
}

TEST(VerifyInstallation, NoRecordOrNoHeaderMeansNoInstallation)
{
    TestTree tree;
    TestLog log;
    EXPECT_FALSE(VerifyInstallation(tree.Path("missing.jsonl"), log).recordFound);
    // A well-formed change on its own, so only the absence of a header can make the record count
    // as not found.
    tree.Write("headless.jsonl", R"({"type":"change","kind":"file","action":"created","path":"/x"})"
                                 "\n");
    EXPECT_FALSE(VerifyInstallation(tree.Path("headless.jsonl"), log).recordFound);
    EXPECT_NE(std::string::npos, log.Text().find("no install record at")) << log.Text();
}

namespace
{

// The lines of a record after its header (line 1).
struct RecordStateCase
{
    const char* name;
    std::vector<std::string> lines; // "ENTRY" stands for the one entry that matches the system
    std::vector<RecordFault> faults;
    int exitCode;
    std::vector<std::size_t> damaged;
};

const RecordStateCase RecordStateCases[] = {
    {"a run that ended well",       {"ENTRY", R"({"type":"end","exit":0})"},             {},                        0,  {}    },
    {"no end line",                 {"ENTRY"},                                           {RecordFault::Unfinished}, 0,  {}    },
    {"ended with exit 6",           {"ENTRY", R"({"type":"end","exit":6})"},             {RecordFault::RunFailed},  6,  {}    },
    {"an end without its code",     {"ENTRY", R"({"type":"end"})"},                      {RecordFault::RunFailed},  -1, {}    },
    {"invalid UTF-8 on line 2",
     {"{\"type\":\"change\",\"path\":\"\xff\"}", "ENTRY", R"({"type":"end","exit":0})"},
     {RecordFault::DamagedLines, RecordFault::NoEntries},
     0,                                                                                                                 {2}   },
    {"a cut line",
     {"ENTRY", R"({"type":"end","exi)"},
     {RecordFault::DamagedLines},                                                                                   // killed while writing its end
     0,                                                                                {3}   },
    {"two runs' end lines",
     {"ENTRY", R"({"type":"end","exit":0})", R"({"type":"end","exit":6})"},
     {RecordFault::DamagedLines},
     0,                                                                                                                 {4}   },
    {"damage, then a readable end",
     {R"({"type":"end)", "ENTRY", R"({"type":"end","exit":0})", "{"},
     {RecordFault::DamagedLines, RecordFault::NoEntries},
     0,                                                                                                                 {2, 5}},
    {"nothing but the end",         {R"({"type":"end","exit":0})"},                      {RecordFault::NoEntries},  0,  {}    },
};

} // namespace

// A verification tells when the record itself cannot vouch for the installation, whatever the
// entries it could read show.
TEST(VerifyInstallation, ARecordOfAnUnfinishedFailedOrDamagedRunIsAFinding)
{
    for (const RecordStateCase& c : RecordStateCases)
    {
        TestTree tree;
        const std::string entry = ToJson(Recorded(tree.Write("file", "bytes\n"))).dump();
        std::string text        = R"({"type":"header","record_version":1})"
                                  "\n";
        for (const std::string& line : c.lines)
        {
            text += (line == "ENTRY" ? entry : line) + "\n";
        }
        const std::string path = tree.Write("record.jsonl", text);
        TestLog log;
        const Verification result = VerifyInstallation(path, log);
        ASSERT_TRUE(result.recordFound) << c.name;
        EXPECT_TRUE(result.findings.empty()) << c.name;
        std::vector<RecordFault> faults;
        for (const RecordFinding& finding : result.recordFindings)
        {
            faults.push_back(finding.fault);
            if (finding.fault == RecordFault::RunFailed)
            {
                EXPECT_EQ(c.exitCode, finding.exitCode) << c.name;
            }
            if (finding.fault == RecordFault::DamagedLines)
            {
                EXPECT_EQ(c.damaged, finding.lines) << c.name;
            }
            EXPECT_NE(std::string::npos, log.Text().find(RecordFindingLogText(finding, path)))
                << c.name;
        }
        EXPECT_EQ(c.faults, faults) << c.name;
        EXPECT_EQ(c.faults.empty(), NothingFound(result)) << c.name;
    }
}

TEST(RecordFindingLogText, NamesTheRecordAndTheCause)
{
    const std::string path = "/usr/lib/varnox/install-record.jsonl";
    EXPECT_EQ("UNFINISHED " + path + ": the last run did not finish",
              RecordFindingLogText({RecordFault::Unfinished, 0, {}}, path));
    EXPECT_EQ("FAILED " + path + ": the last run ended with exit code 6",
              RecordFindingLogText({RecordFault::RunFailed, 6, {}}, path));
    EXPECT_EQ("DAMAGED " + path + " lines 2,5", RecordFindingLogText(
                                                    {
                                                        RecordFault::DamagedLines, 0, {2, 5}
    },
                                                    path));
    EXPECT_EQ("EMPTY " + path + ": the record lists no entries",
              RecordFindingLogText({RecordFault::NoEntries, 0, {}}, path));
}
