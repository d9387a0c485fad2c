// The copy of the selected payload entries: targets, progress, modes, times and damaged archives.
#include "payload/CopyFiles.h"
#include "payload/PayloadSize.h"

#include "host/Sha256.h"
#include "record/InstallRecord.h"

#include "PayloadFixture.h"
#include "RawArchive.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using CopyFilesTest = PayloadFixture;

mode_t ModeOf(const wxString& path)
{
    struct stat info = {};
    EXPECT_EQ(0, stat(path.fn_str(), &info)) << path;
    return info.st_mode & 07777;
}

time_t ModificationTimeOf(const wxString& path)
{
    struct stat info = {};
    EXPECT_EQ(0, stat(path.fn_str(), &info)) << path;
    return info.st_mtime;
}

TEST_F(CopyFilesTest, ReportsSelectedEntriesWithIndexOverAllEntries)
{
    WriteTestArchive(ArchivePath(), {
                                        {"1/4/0/gui",     "g"},
                                        {"1/1/1/lib32",   "l"},
                                        {"1/2/0/quorvel", "q"},
                                        {"4/1/0/linux.c", "c"}
    });
    EXPECT_TRUE(Copy());
    ASSERT_EQ(2u, progress.calls.size());
    EXPECT_EQ("1/2/0/quorvel", progress.calls[0].name);
    EXPECT_EQ(2, progress.calls[0].index);
    EXPECT_EQ(4, progress.calls[0].total);
    EXPECT_EQ("4/1/0/linux.c", progress.calls[1].name);
    EXPECT_EQ(3, progress.calls[1].index);
    EXPECT_EQ("q", ReadBytes(root + "/inst/quorvel"));
    EXPECT_EQ("c", ReadBytes(root + "/inst/build/linux.c"));
    EXPECT_FALSE(wxFileExists(root + "/inst/gui"));
    EXPECT_FALSE(wxFileExists(root + "/inst/lib32"));
}

TEST_F(CopyFilesTest, StopsWhenTheHookSaysNo)
{
    WriteTestArchive(ArchivePath(), {
                                        {"1/1/0/first",  "1"},
                                        {"1/1/0/second", "2"}
    });
    progress.allowedCalls = 1;
    EXPECT_FALSE(Copy());
    EXPECT_EQ(2u, progress.calls.size());
    EXPECT_TRUE(wxFileExists(root + "/inst/first"));
    EXPECT_FALSE(wxFileExists(root + "/inst/second"));
    EXPECT_NE(std::string::npos, Log().find(": UICopyFiles returned FALSE\n"));
}

// A signal after the last announcement, while the workers still write: the entries started are
// completed, and the copy stops as it would have at the next announcement.
TEST_F(CopyFilesTest, InterruptionAfterTheLastAnnouncementStopsTheCopy)
{
    WriteTestArchive(ArchivePath(), {
                                        {"1/1/0/first",  "1"},
                                        {"1/1/0/second", "2"}
    });
    progress.interrupted = true;
    EXPECT_FALSE(Copy());
    EXPECT_EQ(2u, progress.calls.size());
    EXPECT_EQ("1", ReadBytes(root + "/inst/first"));
    EXPECT_EQ("2", ReadBytes(root + "/inst/second"));
    EXPECT_NE(std::string::npos, Log().find(": UICopyFiles returned FALSE\n"));
}

TEST_F(CopyFilesTest, WritesEntryModeAndLargeContent)
{
    std::string big(3 * 1024 * 1024 + 17, '\0'); // more than one copy block
    for (size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>(i * 7 + i / 4096);
    }
    TestEntry tool{"1/2/0/tool", big, 0755};
    TestEntry stored{"1/2/0/stored", big, 0600, true};
    TestEntry empty{"1/2/0/empty", "", 0640};
    WriteTestArchive(ArchivePath(), {tool, stored, empty});
    EXPECT_TRUE(Copy());
    EXPECT_EQ(big, ReadBytes(root + "/inst/tool"));
    EXPECT_EQ(big, ReadBytes(root + "/inst/stored"));
    EXPECT_EQ(0755u, ModeOf(root + "/inst/tool"));
    EXPECT_EQ(0600u, ModeOf(root + "/inst/stored"));
    EXPECT_EQ(0640u, ModeOf(root + "/inst/empty"));
    EXPECT_EQ(0u, wxFileName::GetSize(root + "/inst/empty"));
}

TEST_F(CopyFilesTest, UtcTimestampWinsOverDosTime)
{
    const unsigned utcSeconds = 1300000000; // 2011-03-13 07:06:40 UTC
    TestEntry withStamp{"1/1/0/stamped", "s"};
    withStamp.extra = std::string("\x75\x78\x03\x00\x01\x00\x00", 7) + TimestampField(utcSeconds);
    TestEntry dosOnly{"1/1/0/dos", "d"};
    WriteTestArchive(ArchivePath(), {withStamp, dosOnly});
    EXPECT_TRUE(Copy());
    EXPECT_EQ(static_cast<time_t>(utcSeconds), ModificationTimeOf(root + "/inst/stamped"));
    EXPECT_EQ(dosOnly.time.GetTicks(), ModificationTimeOf(root + "/inst/dos"));
}

TEST_F(CopyFilesTest, TargetIndexZeroIsTheWorkingDirectory)
{
    ASSERT_TRUE(wxMkdir(root + "/cwd"));
    ASSERT_TRUE(wxSetWorkingDirectory(root + "/cwd"));
    WriteTestArchive(ArchivePath(), {
                                        {"0/1/0/here", "h"}
    });
    EXPECT_TRUE(Copy());
    EXPECT_EQ("h", ReadBytes(root + "/cwd/here"));
}

// The record holds every file as it was written, digested by the worker that wrote it, in
// archive order, and tells a new file from one written over what was there.
TEST_F(CopyFilesTest, AnActiveNotesNotesEachFileWithItsDigest)
{
    ASSERT_TRUE(wxMkdir(root + "/cwd"));
    ASSERT_TRUE(wxSetWorkingDirectory(root + "/cwd"));
    WriteBytes(root + "/cwd/here", "old");
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>(i * 7 + i / 4096);
    }
    const TestEntry tool{"1/2/0/tool", big, 0755};
    const TestEntry here{"0/1/0/here", "h"};
    const TestEntry stored{"4/1/0/linux.c", "c", 0644, true};
    WriteTestArchive(ArchivePath(), {tool, here, stored});
    InstallRecord record((root + "/record.jsonl").ToStdString(), log);
    record.Begin(RecordHeader{"1", "title", "4.19.0", "x86_64", {}, 0, {}, {}, {}});
    ActiveNotes       = &record;
    const bool copied = Copy();
    ActiveNotes       = nullptr;
    EXPECT_TRUE(copied);

    const std::optional<RecordFile> read = ReadRecord(record.FilePath());
    ASSERT_TRUE(read);
    const std::vector<ChangeNote>& changes = read->changes;
    std::vector<std::string> files;
    for (const ChangeNote& change : changes)
    {
        if (change.kind == NoteKind::File)
        {
            files.push_back(ActionWord(change.action) + (" " + change.path));
            EXPECT_EQ(FileSha256(change.path), change.sha256) << change.path;
            EXPECT_EQ(static_cast<std::int64_t>(wxFileName::GetSize(change.path).GetValue()),
                      change.size);
        }
    }
    const std::string inst = (root + "/inst").ToStdString();
    EXPECT_EQ((std::vector<std::string>{"created " + inst + "/tool",
                                        "replaced " + (root + "/cwd/here").ToStdString(),
                                        "created " + inst + "/build/linux.c"}),
              files);
    const std::map<std::string, ChangeNote> state = FoldRecord(changes);
    ASSERT_EQ(1u, state.count(inst + "/tool"));
    EXPECT_EQ("0755", state.at(inst + "/tool").mode);
    EXPECT_EQ(NoteAction::Created, state.at(inst + "/build").action); // the copy made the directory
}

TEST_F(CopyFilesTest, InvalidTargetIndexFailsButTheWalkGoesOn)
{
    WriteTestArchive(ArchivePath(), {
                                        {"5/1/0/five",  "5"},
                                        {"1/1/0/after", "a"}
    });
    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Invalid target index in 5/1/0/five\n"));
    EXPECT_EQ("a", ReadBytes(root + "/inst/after"));
}

TEST_F(CopyFilesTest, EmptyFileNameFailsToCreateButTheWalkGoesOn)
{
    WriteTestArchive(ArchivePath(), {
                                        {"1/1/0/",      "" },
                                        {"1/1/0/after", "a"}
    });
    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Couldn't create file " + root + "/inst/\n"));
    EXPECT_EQ("a", ReadBytes(root + "/inst/after"));
}

// How often part occurs in text.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++count;
    }
    return count;
}

// The names of the files in dir and below it.
std::vector<wxString> FileNamesIn(const wxString& dir)
{
    wxArrayString paths;
    wxDir::GetAllFiles(dir, &paths);
    std::vector<wxString> names;
    for (const wxString& path : paths)
    {
        names.push_back(wxFileName(path).GetFullName());
    }
    return names;
}

// The positions of the central record of name in an archive: the record's fields lie before its
// name (46 bytes into the record), and the local header's copy of the name comes first.
size_t CentralRecordOf(const std::string& bytes, const std::string& name)
{
    const size_t local = bytes.find(name);
    return bytes.find(name, local + 1) - 46;
}

size_t LocalHeaderOf(const std::string& bytes, const std::string& name)
{
    return bytes.find(name) - 30;
}

void PutUint32(std::string& bytes, size_t at, uint32_t value)
{
    for (int n = 0; n < 4; ++n)
    {
        bytes[at + n] = static_cast<char>(value >> (8 * n));
    }
}

// Ways to damage the entry "1/1/0/damaged" of an archive.
void FlipDataByte(std::string& bytes)
{
    bytes[bytes.find("1/1/0/damaged") + 13 + 20] ^= 0x55; // inside the entry's data
}

void RenameInCentralOnly(std::string& bytes)
{
    bytes.replace(CentralRecordOf(bytes, "1/1/0/damaged") + 46, 13, "1/1/0/renamed");
}

void DeclareTooFewBytes(std::string& bytes)
{
    PutUint32(bytes, LocalHeaderOf(bytes, "1/1/0/damaged") + 22, 1000);
    PutUint32(bytes, CentralRecordOf(bytes, "1/1/0/damaged") + 24, 1000);
}

void MakeNameNoText(std::string& bytes)
{
    for (size_t at = bytes.find("1/1/0/damaged"); at != std::string::npos;
         at        = bytes.find("1/1/0/damaged", at + 1))
    {
        bytes[at + 7] = '\xe4'; // "ä" in Latin-1, no UTF-8
    }
}

// An archive with one damaged entry in the middle; the entries around it must still arrive whole,
// and nothing of the damaged one may arrive under a wrong name or beyond its declared size.
struct DamageCase
{
    const char* what;
    bool stored;
    void (*damage)(std::string&);
    // The file named by the log line; nullptr for any, where the locale decides: the reader drops
    // a name that is no text in a UTF-8 locale and garbles it in others.
    const char* logged;
};

const DamageCase DamageCases[] = {
    {"deflated data byte flipped",       false, FlipDataByte,        "damaged"},
    {"stored data byte flipped",         true,  FlipDataByte,        "damaged"},
    {"central name differs from local",  false, RenameInCentralOnly, "renamed"},
    {"stored, central name differs",     true,  RenameInCentralOnly, "renamed"},
    {"declared size below the data",     false, DeclareTooFewBytes,  "damaged"},
    {"stored, declared size below data", true,  DeclareTooFewBytes,  "damaged"},
    {"name no text in any encoding",     false, MakeNameNoText,      nullptr  },
};

// Letters in no order, so that every deflated byte matters.
std::string ShuffledLetters(size_t size)
{
    std::string text(size, ' ');
    unsigned seed = 1;
    for (char& c : text)
    {
        seed = seed * 1103515245 + 12345;
        c    = static_cast<char>('a' + (seed >> 16) % 16);
    }
    return text;
}

// Big enough to be unpacked ahead of its turn.
constexpr size_t BigEntrySize = 9 << 20;

// Once as a small entry and once as the largest, which is unpacked ahead of its turn.
TEST_F(CopyFilesTest, DamagedEntryIsAFailureAndLaterEntriesStayWhole)
{
    for (const size_t size : {size_t(100000), BigEntrySize})
    {
        const std::string text = ShuffledLetters(size);
        std::map<bool, std::string> intactArchives; // by whether the entry is stored
        for (const DamageCase& c : DamageCases)
        {
            const std::string what = std::string(c.what) + ", " + std::to_string(size) + " bytes";
            std::string& intact    = intactArchives[c.stored];
            if (intact.empty())
            {
                TestEntry before{"1/1/0/before", "before"};
                TestEntry damaged{"1/1/0/damaged", text, 0644, c.stored};
                TestEntry after{"1/1/0/after", "after"};
                WriteTestArchive(ArchivePath(), {before, damaged, after});
                intact = ReadBytes(ArchivePath());
            }
            std::string bytes = intact;
            c.damage(bytes);
            WriteBytes(ArchivePath(), bytes);
            wxFileName::Rmdir(root + "/inst", wxPATH_RMDIR_RECURSIVE);
            const size_t logStart = Log().size();

            EXPECT_FALSE(Copy()) << what;
            const std::string log = Log().substr(logStart);
            EXPECT_EQ(1, CountOf(log, ": Couldn't")) << what << "\n" << log;
            if (c.logged)
            {
                EXPECT_NE(std::string::npos,
                          log.find(": Couldn't extract file " + root + "/inst/" + c.logged + "\n"))
                    << what << "\n"
                    << log;
            }
            else
            {
                EXPECT_NE(std::string::npos, log.find(": Couldn't extract file ")) << what;
            }
            EXPECT_EQ("before", ReadBytes(root + "/inst/before")) << what;
            EXPECT_EQ("after", ReadBytes(root + "/inst/after")) << what;
            EXPECT_FALSE(wxFileExists(root + "/inst/renamed")) << what;
            if (c.damage == DeclareTooFewBytes)
            {
                EXPECT_LE(ReadBytes(root + "/inst/damaged").size(), 1000u) << what;
            }
            for (const wxString& name : FileNamesIn(root + "/inst"))
            {
                EXPECT_TRUE(name == "before" || name == "damaged" || name == "after")
                    << what << ": " << name;
            }
        }
    }
}

// A directory record whose name damage took out of the selection: the file would go missing
// without a word, so the archive counts as damaged although nothing of the entry is copied.
TEST_F(CopyFilesTest, UnselectedEntryWithAnotherLocalNameMakesTheArchiveDamaged)
{
    WriteTestArchive(
        ArchivePath(),
        {
            {"1/1/0/before", "before"},
            {"1/1/0/tool",   "tool"  },
            {"1/1/0/after",  "after" }
    });
    std::string bytes = ReadBytes(ArchivePath());
    bytes.replace(CentralRecordOf(bytes, "1/1/0/tool") + 46, 10, "1/4/0/tool"); // GUI tools
    WriteBytes(ArchivePath(), bytes);

    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Couldn't read archive " + ArchivePath() + "\n"));
    EXPECT_EQ("before", ReadBytes(root + "/inst/before"));
    EXPECT_EQ("after", ReadBytes(root + "/inst/after"));
    EXPECT_FALSE(wxFileExists(root + "/inst/tool"));
}

// A directory that lost a record while its end record still counts it: the lost entry's file
// would go missing without a word.
TEST_F(CopyFilesTest, LostDirectoryRecordMakesTheArchiveDamaged)
{
    WriteTestArchive(
        ArchivePath(),
        {
            {"1/1/0/before", "before"},
            {"1/1/0/lost",   "lost"  },
            {"1/1/0/after",  "after" }
    });
    std::string bytes   = ReadBytes(ArchivePath());
    const size_t record = CentralRecordOf(bytes, "1/1/0/lost");
    const auto field    = [&](size_t at)
    {
        return static_cast<unsigned char>(bytes[record + at]) |
               static_cast<unsigned char>(bytes[record + at + 1]) << 8;
    };
    bytes.erase(record, 46 + field(28) + field(30) + field(32)); // name, extra field, comment
    WriteBytes(ArchivePath(), bytes);

    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Couldn't read archive " + ArchivePath() + "\n"));
    EXPECT_EQ("after", ReadBytes(root + "/inst/after"));
}

// The setuid, setgid and sticky bits never come from an archive: one corrupted attribute field
// would make set-user-ID root programs.
struct ModeCase
{
    int archived;
    mode_t written; // under the fixture's umask 022
};

const ModeCase ModeCases[] = {
    {04755, 0755},
    {02750, 0750},
    {01777, 0755},
    {07711, 0711},
};

TEST_F(CopyFilesTest, OnlyPermissionBitsComeFromTheArchive)
{
    std::vector<TestEntry> entries;
    for (const ModeCase& c : ModeCases)
    {
        entries.push_back({wxString::Format("1/1/0/mode%o", c.archived), "x", c.archived});
    }
    WriteTestArchive(ArchivePath(), entries);
    EXPECT_TRUE(Copy());
    for (const ModeCase& c : ModeCases)
    {
        EXPECT_EQ(c.written, ModeOf(wxString::Format("%s/inst/mode%o", root, c.archived)))
            << std::oct << c.archived;
    }
}

// What may stand at an entry's path before the copy; victim lies outside every target.
struct StandingCase
{
    const char* what;
    void (*place)(const std::string& path, const std::string& victim);
};

const StandingCase StandingCases[] = {
    {"a link to a file elsewhere",      [](const std::string& path, const std::string& victim)
     { symlink(victim.c_str(), path.c_str()); }           },
    {"a dangling link",                 [](const std::string& path, const std::string& victim)
     { symlink((victim + ".new").c_str(), path.c_str()); }},
    {"a hard link of a file elsewhere", [](const std::string& path, const std::string& victim)
     { link(victim.c_str(), path.c_str()); }              },
    {"a file of drifted mode",
     [](const std::string& path,                                    const std::string&)
     {
         WriteBytes(path, "drifted");
         chmod(path.c_str(), 0600);
     }                                                                                       },
};

// Whatever stands at the path is replaced, never written through or into: the file that ends
// there is new, with the entry's content and mode, and nothing outside changes.
TEST_F(CopyFilesTest, ReplacesWhatStandsAtThePathWithoutWritingThroughIt)
{
    ASSERT_TRUE(wxMkdir(root + "/outside"));
    const std::string victim = std::string(root.fn_str()) + "/outside/victim";
    for (const StandingCase& c : StandingCases)
    {
        wxFileName::Rmdir(root + "/inst", wxPATH_RMDIR_RECURSIVE);
        ASSERT_TRUE(wxMkdir(root + "/inst"));
        WriteBytes(victim, "precious");
        chmod(victim.c_str(), 0640);
        unlink((victim + ".new").c_str());
        const std::string path = std::string(root.fn_str()) + "/inst/tool";
        c.place(path, victim);
        WriteTestArchive(ArchivePath(), {
                                            {"1/1/0/tool", "new content", 0755}
        });
        EXPECT_TRUE(Copy()) << c.what;
        struct stat info = {};
        EXPECT_EQ(0, lstat(path.c_str(), &info)) << c.what;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
        EXPECT_EQ(1u, info.st_nlink) << c.what;
        EXPECT_EQ("new content", ReadBytes(path)) << c.what;
        EXPECT_EQ(0755u, ModeOf(path)) << c.what;
        EXPECT_EQ("precious", ReadBytes(victim)) << c.what;
        EXPECT_EQ(0640u, ModeOf(victim)) << c.what;
        EXPECT_FALSE(EntryExists(victim + ".new")) << c.what;
        EXPECT_EQ(std::vector<std::string>{"tool"}, NamesIn(root + "/inst")) << c.what;
    }
}

// A program running from the file it replaces keeps running, and the copy succeeds.
TEST_F(CopyFilesTest, ReplacesTheFileOfARunningProgram)
{
    ASSERT_TRUE(wxMkdir(root + "/inst"));
    const std::string program = std::string(root.fn_str()) + "/inst/tool";
    WriteBytes(program, ReadBytes("/bin/sleep"));
    chmod(program.c_str(), 0755);
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0)
    {
        execl(program.c_str(), "tool", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    bool running          = false;
    for (int tries = 0; tries < 1000 && !running; ++tries) // up to 10 s on a busy machine
    {
        running = LinkTarget(exe) == program;
        if (!running)
        {
            usleep(10000);
        }
    }
    WriteTestArchive(ArchivePath(), {
                                        {"1/1/0/tool", "new tool", 0755}
    });
    const bool copied = running && Copy();
    const bool alive  = kill(child, 0) == 0;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(running) << "the program never started";
    EXPECT_TRUE(copied) << Log();
    EXPECT_TRUE(alive);
    EXPECT_EQ("new tool", ReadBytes(program));
}

// A failed entry leaves the file that stood at its path as it was, and no name of its own.
TEST_F(CopyFilesTest, FailedEntryLeavesTheOldFileAndNoOtherName)
{
    ASSERT_TRUE(wxMkdir(root + "/inst"));
    const std::string path = std::string(root.fn_str()) + "/inst/damaged";
    WriteBytes(path, "the earlier file");
    chmod(path.c_str(), 0600);
    WriteTestArchive(ArchivePath(), {
                                        {"1/1/0/damaged", ShuffledLetters(100000)}
    });
    std::string bytes = ReadBytes(ArchivePath());
    FlipDataByte(bytes);
    WriteBytes(ArchivePath(), bytes);
    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Couldn't extract file " + path + "\n"));
    EXPECT_EQ("the earlier file", ReadBytes(path));
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_EQ(std::vector<std::string>{"damaged"}, NamesIn(root + "/inst"));
}

// Central records that claim the bytes of another entry: the archive is damaged as a whole and
// nothing of it is written.
void PointSecondAtFirst(std::string& bytes)
{
    PutUint32(bytes, CentralRecordOf(bytes, "1/1/0/second") + 42,
              LocalHeaderOf(bytes, "1/1/0/first"));
}

void PointSecondIntoFirst(std::string& bytes)
{
    PutUint32(bytes, CentralRecordOf(bytes, "1/1/0/second") + 42,
              LocalHeaderOf(bytes, "1/1/0/first") + 40);
}

struct OverlapCase
{
    const char* what;
    void (*overlap)(std::string&);
};

const OverlapCase OverlapCases[] = {
    {"two records, one local header",   PointSecondAtFirst  },
    {"a record inside another's entry", PointSecondIntoFirst},
};

TEST_F(CopyFilesTest, OverlappingRecordsMakeTheArchiveDamaged)
{
    for (const OverlapCase& c : OverlapCases)
    {
        WriteTestArchive(ArchivePath(),
                         {
                             {"1/1/0/first", std::string(5000, 'f')},
                             {"1/1/0/second",             "s"               }
        });
        std::string bytes = ReadBytes(ArchivePath());
        c.overlap(bytes);
        WriteBytes(ArchivePath(), bytes);
        const size_t logStart = Log().size();

        EXPECT_FALSE(Copy()) << c.what;
        EXPECT_NE(std::string::npos,
                  Log().find(": Couldn't read archive " + ArchivePath() + "\n", logStart))
            << c.what;
        EXPECT_TRUE(progress.calls.empty()) << c.what;
        EXPECT_FALSE(wxDirExists(root + "/inst")) << c.what;
    }
}

// Progress comes from one thread in archive order while two workers write: a big entry first
// keeps one worker busy while the other writes the small ones behind it.
TEST_F(CopyFilesTest, AnnouncesEntriesInArchiveOrderWhileWorkersWrite)
{
    std::string big(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    std::vector<TestEntry> entries = {
        {"1/1/0/big", big}
    };
    for (int n = 0; n < 30; ++n)
    {
        entries.push_back({wxString::Format("1/1/0/small%02d", n), std::string(n * 100, 'a' + n),
                           0644, n % 2 == 0});
    }
    WriteTestArchive(ArchivePath(), entries);
    EXPECT_TRUE(Copy());
    ASSERT_EQ(entries.size(), progress.calls.size());
    for (size_t n = 0; n < entries.size(); ++n)
    {
        EXPECT_EQ(entries[n].name, progress.calls[n].name);
        EXPECT_EQ(static_cast<int>(n), progress.calls[n].index);
        const wxString path = root + "/inst/" + entries[n].name.AfterLast('/');
        EXPECT_EQ(entries[n].data, ReadBytes(path)) << path;
    }
}

// Waits at the first announcement until the file at path appears, one minute at most.
class AheadWatch : public RecordingProgress
{
public:
    explicit AheadWatch(const wxString& path) : path(path) {}

    bool OnCopyProgress(const wxString& name, int index, int total) override
    {
        for (int tries = 0; calls.empty() && !sawAhead && tries < 600; ++tries)
        {
            sawAhead = wxFileExists(path);
            if (!sawAhead)
            {
                wxMilliSleep(100);
            }
        }
        return RecordingProgress::OnCopyProgress(name, index, total);
    }

    bool sawAhead = false;

private:
    const wxString path;
};

// The largest entry is unpacked ahead of its turn, beside the smaller ones before it; it is still
// announced in its turn, and every file arrives whole.
TEST_F(CopyFilesTest, LargestEntryUnpackedAheadIsAnnouncedInItsTurn)
{
    std::vector<TestEntry> entries;
    for (int n = 0; n < 6; ++n)
    {
        entries.push_back({wxString::Format("1/1/0/small%d", n), ShuffledLetters(3000 + n)});
    }
    entries.insert(entries.begin() + 3, TestEntry{"4/1/0/big", ShuffledLetters(BigEntrySize)});
    WriteTestArchive(ArchivePath(), entries);
    AheadWatch progress(root + "/inst/build/big");
    EXPECT_TRUE(CopyPayload(plan, progress, log));
    EXPECT_TRUE(progress.sawAhead) << "the largest entry's file did not appear before the first "
                                      "announcement";
    ASSERT_EQ(entries.size(), progress.calls.size());
    for (size_t n = 0; n < entries.size(); ++n)
    {
        EXPECT_EQ(entries[n].name, progress.calls[n].name);
    }
    EXPECT_EQ(entries[3].data, ReadBytes(root + "/inst/build/big"));
    EXPECT_EQ(entries[4].data, ReadBytes(root + "/inst/small3"));
}

// A copy that stops before the largest entry's turn, or at it, leaves what a copy in archive order
// leaves: nothing of that entry, not even the directories made for it, and a file that stood at
// its path before untouched.
TEST_F(CopyFilesTest, StopBeforeTheLargestEntrysTurnLeavesNothingOfIt)
{
    ASSERT_TRUE(wxMkdir(root + "/cwd"));
    ASSERT_TRUE(wxSetWorkingDirectory(root + "/cwd"));
    const std::string big = ShuffledLetters(BigEntrySize);
    struct StopCase
    {
        const char* bigName;
        int allowedCalls; // the announcement that is refused comes next
    };
    const StopCase cases[] = {
        {"4/1/0/big", 0}, // before the first entry
        {"4/1/0/big", 1}, // between
        {"4/1/0/big", 2}, // at the largest entry's own announcement
        {"0/1/0/big", 1}, // a file in the working directory stands at its path
    };
    wxString archivedBigName;
    for (const StopCase& c : cases)
    {
        const std::string what = std::string(c.bigName) + " stopped after " +
                                 std::to_string(c.allowedCalls) + " announcements";
        wxFileName::Rmdir(root + "/inst", wxPATH_RMDIR_RECURSIVE);
        WriteBytes(root + "/cwd/big", "the operator's own file");
        if (c.bigName != archivedBigName)
        {
            WriteTestArchive(
                ArchivePath(),
                {
                    {"1/1/0/a", "a"},
                    {"1/1/0/b", "b"},
                    {c.bigName, big},
                    {"1/1/0/c", "c"}
            });
            archivedBigName = c.bigName;
        }
        progress.calls.clear();
        progress.allowedCalls = c.allowedCalls;

        EXPECT_FALSE(Copy()) << what;
        EXPECT_EQ(c.allowedCalls + 1, static_cast<int>(progress.calls.size())) << what;
        EXPECT_EQ(c.allowedCalls > 0, wxFileExists(root + "/inst/a")) << what;
        EXPECT_EQ(c.allowedCalls > 1, wxFileExists(root + "/inst/b")) << what;
        EXPECT_FALSE(wxDirExists(root + "/inst/build")) << what;
        EXPECT_EQ(c.allowedCalls > 0, wxDirExists(root + "/inst")) << what;
        EXPECT_FALSE(wxFileExists(root + "/inst/c")) << what;
        EXPECT_EQ("the operator's own file", ReadBytes(root + "/cwd/big")) << what;
    }
}

// The entries announced before a stop at the largest entry are written, also into a directory
// that the largest entry's start made. Two slow entries elsewhere keep both workers busy, so that
// the small one in that directory is still queued, its file not yet made, when the stop comes.
TEST_F(CopyFilesTest, StopAtTheLargestEntryKeepsTheDirectoryOfAnEntryAnnouncedBefore)
{
    ASSERT_TRUE(wxMkdir(root + "/cwd"));
    ASSERT_TRUE(wxSetWorkingDirectory(root + "/cwd"));
    const std::string slow = ShuffledLetters(6 << 20);
    WriteTestArchive(ArchivePath(), {
                                        {"0/1/0/slow1", slow                         },
                                        {"0/1/0/slow2", slow                         },
                                        {"1/1/0/small", "s"                          },
                                        {"4/1/0/big",   ShuffledLetters(BigEntrySize)}
    });
    progress.allowedCalls = 3;

    EXPECT_FALSE(Copy());
    EXPECT_EQ(4u, progress.calls.size());
    EXPECT_EQ(slow, ReadBytes(root + "/cwd/slow1"));
    EXPECT_EQ(slow, ReadBytes(root + "/cwd/slow2"));
    EXPECT_EQ("s", ReadBytes(root + "/inst/small"));
    EXPECT_FALSE(wxDirExists(root + "/inst/build"));
    EXPECT_EQ(std::string::npos, Log().find("Couldn't create file"));
}

// Two entries of one name: the file ends as the later one, although two workers could write both
// at once.
TEST_F(CopyFilesTest, EntriesOfOneNameAreWrittenOneAfterTheOther)
{
    const std::string first = ShuffledLetters(6 << 20);
    WriteTestArchive(ArchivePath(),
                     {
                         {"1/1/0/twice", first            },
                         {"1/1/0/twice", "the later entry"}
    });
    EXPECT_TRUE(Copy());
    EXPECT_EQ("the later entry", ReadBytes(root + "/inst/twice"));
}

// More entries than the classic end record can count: the archive's zip64 end record counts them,
// and the index of the progress hook goes on past 65,535.
TEST_F(CopyFilesTest, ArchiveOfMoreThan65535Entries)
{
    const int count = 70000;
    std::vector<RawEntry> entries;
    for (int n = 0; n < count - 2; ++n)
    {
        entries.push_back(StoredEntry(wxString::Format("1/4/0/gui%05d", n).ToStdString(), ""));
    }
    entries.push_back(StoredEntry("1/1/0/second-last", "s")); // the GUI tools are not chosen
    entries.push_back(StoredEntry("1/1/0/last", "l"));
    WriteRawArchive(ArchivePath(), entries);
    EXPECT_TRUE(Copy());
    ASSERT_EQ(2u, progress.calls.size());
    EXPECT_EQ(count - 2, progress.calls[0].index);
    EXPECT_EQ(count - 1, progress.calls[1].index);
    EXPECT_EQ(count, progress.calls[1].total);
    EXPECT_EQ("l", ReadBytes(root + "/inst/last"));
    EXPECT_EQ(2, PayloadSize(plan));
}

TEST_F(CopyFilesTest, TruncatedArchiveIsAFailure)
{
    WriteTestArchive(ArchivePath(),
                     {
                         {"1/1/0/first", std::string(50000, 'f')},
                         {"1/1/0/b",             "b"                     }
    });
    const std::string bytes = ReadBytes(ArchivePath());
    WriteBytes(ArchivePath(), bytes.substr(0, bytes.size() - 30));
    EXPECT_FALSE(Copy());
    EXPECT_NE(std::string::npos, Log().find(": Couldn't read archive " + ArchivePath() + "\n"));
}

TEST_F(CopyFilesTest, MissingOrEmptyArchiveCopiesNothingAndSucceeds)
{
    EXPECT_TRUE(Copy()) << "missing archive";
    WriteTestArchive(ArchivePath(), {});
    EXPECT_TRUE(Copy()) << "empty archive";
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(std::string::npos, Log().find("Couldn't"));
}

} // namespace
