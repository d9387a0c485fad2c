// The copy of the selected payload entries: targets, progress, modes, times and damaged archives.
#include "payload/CopyFiles.h"

#include "PayloadFixture.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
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

// An archive with one damaged entry in the middle; the entries around it must still arrive whole.
struct DamageCase
{
    const char* what;
    bool stored;
};

const DamageCase DamageCases[] = {
    {"deflated", false},
    {"stored",   true },
};

TEST_F(CopyFilesTest, DamagedEntryIsAFailureAndLaterEntriesStayWhole)
{
    std::string text(100000, ' '); // letters in no order, so that every deflated byte matters
    unsigned seed = 1;
    for (char& c : text)
    {
        seed = seed * 1103515245 + 12345;
        c    = static_cast<char>('a' + (seed >> 16) % 16);
    }
    for (const DamageCase& c : DamageCases)
    {
        TestEntry before{"1/1/0/before", "before"};
        TestEntry damaged{"1/1/0/damaged", text, 0644, c.stored};
        TestEntry after{"1/1/0/after", "after"};
        WriteTestArchive(ArchivePath(), {before, damaged, after});
        std::string bytes = ReadBytes(ArchivePath());
        const size_t data = bytes.find("1/1/0/damaged") + 13 + 20; // inside the entry's data
        ASSERT_LT(data, bytes.size()) << c.what;
        bytes[data] ^= 0x55;
        WriteBytes(ArchivePath(), bytes);

        EXPECT_FALSE(Copy()) << c.what;
        EXPECT_NE(std::string::npos,
                  Log().find(": Couldn't extract file " + root + "/inst/damaged\n"))
            << c.what;
        EXPECT_EQ("before", ReadBytes(root + "/inst/before")) << c.what;
        EXPECT_EQ("after", ReadBytes(root + "/inst/after")) << c.what;
        wxRemoveFile(root + "/inst/after");
    }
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
