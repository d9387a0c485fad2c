// The run's JSON report: exit words, whether the run changed anything, what it tells of the record.
#include "flow/RunReport.h"

#include "flow/RunFlags.h"
#include "host/EntryState.h"

#include "TestSupport.h"
#include "record/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

const ChangeNote Build = Command("make", 0);

} // namespace

TEST(ExitMeaning, EveryExitCodeHasAWordOfItsOwn)
{
    std::set<std::string> words;
    for (int code = ExitOk; code <= ExitBusy; ++code)
    {
        const std::string word = ExitMeaning(code);
        EXPECT_NE("unknown", word) << code;
        EXPECT_TRUE(words.insert(word).second) << word;
    }
    EXPECT_STREQ("differs", ExitMeaning(ExitDiffers));
    EXPECT_STREQ("no-installation", ExitMeaning(ExitNoInstallation));
    EXPECT_STREQ("bad-command-line", ExitMeaning(ExitBadCommandLine));
    EXPECT_STREQ("busy", ExitMeaning(ExitBusy));
    EXPECT_STREQ("unknown", ExitMeaning(130));
}

TEST(SameStateAsBefore, ComparesContentModeOwnerAndTargetPathForPath)
{
    ChangeNote file = Entry(NoteKind::File, "/usr/include/capi20.h");
    file.sha256                                      = std::string(64, 'a');
    file.mode                                        = "0644";
    file.uid                                         = 0;
    const std::map<std::string, ChangeNote> before   = {
          {file.path, file}
    };
    ChangeNote again   = file;
    again.action       = NoteAction::Replaced;
    EXPECT_TRUE(SameStateAsBefore(before,
                                  {
                                      {file.path, again}
    }))
        << "the action does not count";
    for (auto alter : {+[](ChangeNote& c) { c.sha256 = std::string(64, 'b'); },
                       +[](ChangeNote& c) { c.mode = "0600"; }, +[](ChangeNote& c) { c.uid = 1; },
                       +[](ChangeNote& c) { c.target = "/elsewhere"; }})
    {
        ChangeNote altered = file;
        alter(altered);
        EXPECT_FALSE(SameStateAsBefore(before, {
                                                   {file.path, altered}
        }));
    }
    EXPECT_FALSE(SameStateAsBefore({}, before)) << "a new path";
}

TEST(SameStateAsBefore, APathTheRunDidNotTouchCountsAsKeptWhileTheSystemMatchesIt)
{
    TestTree tree;
    const std::string kept                           = tree.Write("dir/kept", "kept\n");
    const std::map<std::string, ChangeNote> before   = {
          {kept, EntryAt(kept, NoteAction::Created)}
    };
    EXPECT_TRUE(SameStateAsBefore(before, {}));
    chmod(kept.c_str(), 0600);
    EXPECT_FALSE(SameStateAsBefore(before, {}));
    unlink(kept.c_str());
    EXPECT_FALSE(SameStateAsBefore(before, {})) << "removed and not made again";
}

TEST(ReportDocument, AnInstallThatLeavesThePreviousStateChangesNothing)
{
    RecordFile record;
    record.changes           = {Build, Entry(NoteKind::File, "/usr/lib/varnox/driver/tavik.o"),
                                Command("/usr/lib/varnox/runcapi.rc start", 0)};
    record.changes[1].action = NoteAction::Built;
    RunFacts facts;
    facts.previousFold = FoldRecord(record.changes);
    facts.stages       = {
              {"pre-install", "ok"}
    };
    const nlohmann::json same =
        ReportDocument(facts, ExitOk, "/root/setup.log", "/usr/lib/varnox/r.jsonl", record);
    EXPECT_EQ(false, same["changed"]);
    EXPECT_EQ(true, same["driver"]["built"]);
    EXPECT_EQ(true, same["driver"]["started"]);
    EXPECT_EQ("ok", same["exit_meaning"]);
    EXPECT_EQ("/usr/lib/varnox/r.jsonl", same["record"]);
    EXPECT_EQ(3u, same["changes"].size());
    EXPECT_TRUE(same["registration"].is_null());
    facts.previousFold.clear();
    EXPECT_EQ(true, ReportDocument(facts, ExitOk, "", "", record)["changed"]);
    EXPECT_TRUE(ReportDocument(facts, ExitOk, "", "", std::nullopt)["record"].is_null());
}

TEST(ReportDocument, AVerificationListsItsFindingsAndNeverChangesAnything)
{
    RunFacts facts;
    facts.mode = "verify";
    Verification verification;
    verification.recordFound = true;
    verification.checked     = 4;
    // The empty braces are the list of differing properties, which appears as "what":[] in the
    // output.
    verification.findings    = {
           {EntryStatus::Missing, "/etc/rc2.d/S19varnox", {}, EntryRole::Registration}
    };
    facts.verification          = verification;
    // The empty braces at the end pass no record, so the report must not have a list of changes.
    const nlohmann::json report = ReportDocument(facts, ExitDiffers, "/root/setup.log", "", {});
    EXPECT_EQ(false, report["changed"]);
    EXPECT_EQ(4, report["checked"]);
    EXPECT_FALSE(report.contains("changes"));
    // The comparison is textual: dump without arguments writes no blanks, and the library's
    // default object type sorts its keys, so the order here is alphabetical and not that of the
    // fields.
    EXPECT_EQ(
        R"([{"path":"/etc/rc2.d/S19varnox","role":"start-up registration","status":"missing","what":[]}])",
        report["findings"].dump());
}

// A failed install changed the system as soon as it noted a change, also when its roll-back
// took the record away; a finished one is judged by the state it left.
TEST(ReportDocument, AFailedInstallChangedWhatItNoted)
{
    RunFacts facts;
    facts.recordKept = true;
    EXPECT_EQ(false, ReportDocument(facts, ExitCopyFailed, "", "", std::nullopt)["changed"]);
    facts.changesNoted = true;
    EXPECT_EQ(true, ReportDocument(facts, ExitCopyFailed, "", "", std::nullopt)["changed"]);
    RecordFile record;
    record.changes     = {Entry(NoteKind::File, "/usr/lib/varnox/quorvel")};
    facts.changesNoted = false;
    EXPECT_EQ(true, ReportDocument(facts, ExitPostInstallFailed, "", "", record)["changed"]);
    EXPECT_EQ(false, ReportDocument(facts, ExitPlatformRefused, "", "", std::nullopt)["changed"]);
}

TEST(ReportDocument, AnUninstallChangedWhatItTouchedAlsoWhenItFailed)
{
    RunFacts facts;
    facts.mode = "uninstall";
    EXPECT_EQ(false, ReportDocument(facts, ExitUninstallFailed, "", "", std::nullopt)["changed"]);
    facts.uninstallChanged = true;
    EXPECT_EQ(true, ReportDocument(facts, ExitUninstallFailed, "", "", std::nullopt)["changed"]);
}

TEST(ReportDocument, TheActionSaysWhatTheRunGotDone)
{
    struct Case
    {
        const char* mode;
        bool nothingNeeded;
        int exitCode;
        nlohmann::json action;
    };
    const Case cases[] = {
        {"install",   false, ExitOk,              "installed"  },
        {"install",   true,  ExitOk,              "none"       },
        {"install",   false, ExitCopyFailed,      nullptr      },
        {"uninstall", false, ExitOk,              "uninstalled"},
        {"uninstall", false, ExitUninstallFailed, nullptr      },
        {"verify",    false, ExitOk,              "verified"   },
        {"verify",    false, ExitDiffers,         "verified"   },
        {"verify",    false, ExitNoInstallation,  nullptr      },
    };
    for (const Case& c : cases)
    {
        RunFacts facts;
        facts.mode          = c.mode;
        facts.nothingNeeded = c.nothingNeeded;
        if (facts.mode == "verify")
        {
            facts.verification = Verification{};
        }
        const nlohmann::json report = ReportDocument(facts, c.exitCode, "", "", std::nullopt);
        EXPECT_EQ(c.action, report["action"]) << c.mode << " " << c.exitCode;
        if (c.nothingNeeded)
        {
            EXPECT_EQ(false, report["changed"]) << "nothing done, nothing changed";
        }
    }
}

TEST(ReportDocument, NamesTheRunThePackageAndWhyTheDriverWasLeftOut)
{
    RunFacts facts;
    facts.runId                 = "6f1d2c3b-4a5e-4f60-8b7a-9c0d1e2f3a4b";
    facts.startedAt             = 1798711200;
    facts.driverRefusal         = "kernel-unsupported";
    const nlohmann::json report = ReportDocument(facts, ExitOk, "", "", std::nullopt);
    EXPECT_EQ(2, report["schema_version"]);
    EXPECT_EQ("6f1d2c3b-4a5e-4f60-8b7a-9c0d1e2f3a4b", report["run_id"]);
    EXPECT_EQ("2026-12-31T10:00:00Z", report["started_at"]);
    EXPECT_LE(report["started_at"].get<std::string>(), report["finished_at"].get<std::string>());
    EXPECT_TRUE(report["package"].is_null());
    EXPECT_EQ(R"({"built":false,"reason":"kernel-unsupported","started":false})",
              report["driver"].dump());

    // A verification names the package its record's header names.
    RecordFile record;
    record.header = {
        {"type",    "header"                  },
        {"package", {{"data_sha256", nullptr}}}
    };
    facts.mode         = "verify";
    facts.verification = Verification{};
    EXPECT_EQ(R"({"data_sha256":null})",
              ReportDocument(facts, ExitOk, "", "", record)["package"].dump());
}

TEST(ComponentWords, NameTheChosenComponentsInBitOrder)
{
    EXPECT_EQ((std::vector<std::string>{"driver", "console", "gui"}), ComponentWords(7));
    EXPECT_EQ((std::vector<std::string>{"console"}), ComponentWords(2));
    EXPECT_TRUE(ComponentWords(0).empty());
}
