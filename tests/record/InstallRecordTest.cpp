// This run's record: lines written as they happen, waiting for their directory, made anew only
// where they may be; what the run created; what it takes of an earlier installation's record.
#include "record/InstallRecord.h"

#include "RecordTestSupport.h"
#include "TestSupport.h"
#include "host/EntryState.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class InstallRecordTest : public RecordPlace
{
};

TEST_F(InstallRecordTest, AWrittenRunReadsBackWithHeaderChangesAndEnd)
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

TEST_F(InstallRecordTest, EachLineIsInTheFileOnceNoted)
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

TEST_F(InstallRecordTest, LinesWaitForTheDirectory)
{
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    record.Note(Change("file", "removed", "/a"));
    EXPECT_FALSE(EntryExists(RecordPath()));

    tree.MakeDirs("install");
    record.Note(Change("directory", "created", tree.Path("install")));
    ASSERT_TRUE(ReadRecord(RecordPath()));
    EXPECT_EQ(2u, ReadRecord(RecordPath())->changes.size());
    EXPECT_EQ("", log.Text());
}

// A roll-back removes the installation directory with the record in it: no record is made there
// again while it is emptied. A directory made anew gets the record back, every line of it.
TEST_F(InstallRecordTest, ADeletedFileComesBackOnlyInADirectoryMadeAnew)
{
    tree.MakeDirs("install");
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    unlink(RecordPath().c_str());
    record.Note(Change("file", "removed", "/a"));
    EXPECT_FALSE(EntryExists(RecordPath()));

    rename(tree.Path("install").c_str(), tree.Path("install.old").c_str());
    tree.MakeDirs("install");
    record.Note(Change("directory", "created", tree.Path("install")));
    ASSERT_TRUE(ReadRecord(RecordPath()));
    EXPECT_EQ(2u, ReadRecord(RecordPath())->changes.size());
    EXPECT_EQ("", log.Text());
}

TEST_F(InstallRecordTest, RelativePathsAreNotedAbsolute)
{
    tree.MakeDirs("install");
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    const std::string startDir = wxGetCwd().ToStdString();
    ASSERT_EQ(0, chdir(tree.root.c_str()));
    record.Note(Change("file", "created", "readme"));
    ASSERT_EQ(0, chdir(startDir.c_str()));
    EXPECT_EQ(tree.Path("readme"), ReadRecord(RecordPath())->changes.at(0).path);
}

TEST_F(InstallRecordTest, AFileThatCannotBeMadeIsLoggedOnce)
{
    tree.MakeDirs("install/install-record.jsonl"); // a directory in the way
    {
        InstallRecord record(RecordPath(), log);
        record.Begin(SampleHeader());
        record.Note(Change("file", "removed", "/a"));
        record.End(0);
    }
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Couldn't write file " + RecordPath()));
}

// A FIFO at the path is no place for the record either: the run's lines never wait on it, and
// the log says once that the record could not be written.
TEST_F(InstallRecordTest, AFifoAtThePathIsNeverWrittenTo)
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

TEST(CreatedPaths, OnlyWhatTheRunMadeAndStillHas)
{
    TestTree tree;
    TestLog log;
    InstallRecord record(tree.Path("install-record.jsonl"), log);
    record.Begin(SampleHeader());
    for (const ChangeNote& change :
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

TEST_F(InstallRecordTest, TheRecordFileItselfIsNeverNoted)
{
    InstallRecord record(RecordPath(), log);
    EXPECT_TRUE(record.Notes("/usr/bin/quorvel"));
    EXPECT_FALSE(record.Notes(RecordPath()));
}

// A directory this run keeps is noted, as replaced, only when the earlier installation made it,
// and only once; the earlier installation's own files are the plain files it wrote, less those
// this run put back from the backup area.
TEST_F(InstallRecordTest, WhatItTakesOfTheEarlierInstallation)
{
    tree.MakeDirs("install");
    tree.MakeDirs("kept");
    {
        InstallRecord earlier(RecordPath(), log);
        earlier.Begin(SampleHeader());
        ChangeNote ours = Change("file", "created", "/usr/include/capi20.h");
        ours.sha256     = AbcDigest;
        earlier.Note(ours);
        ChangeNote restored = ours;
        restored.path       = "/usr/include/capi23.h";
        earlier.Note(restored);
        earlier.Note(Change("file", "created", "/var/log/setup.log")); // no digest: not written
        earlier.Note(Change("directory", "created", tree.Path("kept")));
        earlier.End(0);
    }
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    EXPECT_TRUE(record.FoundPrevious());
    record.Note(Restored("/usr/include/capi23.h", "/usr/lib/varnox/backup/include/capi23.h"));
    EXPECT_EQ((WrittenDigests{
                  {"/usr/include/capi20.h", AbcDigest}
    }),
              record.EarlierWrittenFiles());

    ChangeNote kept = Change("directory", "", tree.Path("kept"));
    kept.action     = NoteAction::Kept;
    record.Note(kept);
    record.Note(kept);
    kept.path = tree.Path("install");
    record.Note(kept); // not the earlier one's
    const std::vector<ChangeNote> changes = ReadRecord(RecordPath())->changes;
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(NoteAction::Replaced, changes[1].action);
    EXPECT_EQ(tree.Path("kept"), changes[1].path);
}

// A re-install keeps another kernel's build: the record names again, as the earlier one did, what
// is still there at that path and below; not a sibling that only begins with its name, not what
// is gone, and nothing of it counts as made by this run.
TEST_F(InstallRecordTest, KeptEntriesAreNotedAgainAsTheyWereRecorded)
{
    tree.MakeDirs("install/kernels/4.19/driver");
    tree.Write("install/kernels/4.19/driver/tavik.o", "module");
    tree.Write("install/kernels/4.19.1/tavik.o", "the other's");
    tree.Write("install/kernels/4.19/gone", "soon gone");
    const ChangeNote module =
        EntryAt(tree.Path("install/kernels/4.19/driver/tavik.o"), NoteAction::Built);
    {
        InstallRecord previous(RecordPath(), log);
        previous.Begin(SampleHeader());
        previous.Note(EntryAt(tree.Path("install/kernels/4.19"), NoteAction::Created));
        previous.Note(module);
        previous.Note(EntryAt(tree.Path("install/kernels/4.19/gone"), NoteAction::Created));
        previous.Note(EntryAt(tree.Path("install/kernels/4.19.1/tavik.o"), NoteAction::Built));
        previous.End(0);
    }
    tree.Write("install/kernels/4.19/driver/tavik.o", "changed since");
    unlink(tree.Path("install/kernels/4.19/gone").c_str());
    InstallRecord record(RecordPath(), log);
    record.Begin(SampleHeader());
    ChangeNote kept;
    kept.action = NoteAction::KeptBelow;
    kept.path   = tree.Path("install/kernels/4.19");
    record.Note(kept);

    const std::vector<ChangeNote> changes = ReadRecord(RecordPath())->changes;
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(tree.Path("install/kernels/4.19"), changes[0].path);
    EXPECT_EQ(NoteAction::Built, changes[1].action);
    EXPECT_EQ(module.sha256, changes[1].sha256); // as recorded: a verification sees the change
    EXPECT_TRUE(record.CreatedPaths().empty());
}

} // namespace
