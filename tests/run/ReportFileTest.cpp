// The report file written whole through a rename, and where it may go.
#include "run/ReportFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

TEST(ReplaceFileAtomically, WritesTheWholeFileWithItsMode)
{
    TestTree tree;
    const std::string path = tree.Path("report.json");
    ASSERT_TRUE(ReplaceFileAtomically(path, "{}\n"));
    EXPECT_EQ("{}\n", ReadBytes(path));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
    ASSERT_TRUE(ReplaceFileAtomically(path, "[1]\n"));
    EXPECT_EQ("[1]\n", ReadBytes(path));
    EXPECT_EQ(1u, NamesIn(tree.root).size()) << "no temporary file stays";
}

TEST(ReplaceFileAtomically, ReplacesALinkInsteadOfWritingThroughIt)
{
    TestTree tree;
    const std::string target = tree.Write("target", "kept\n");
    const std::string link   = tree.Link(target, "report.json");
    ASSERT_TRUE(ReplaceFileAtomically(link, "{}\n"));
    EXPECT_EQ("kept\n", ReadBytes(target));
    struct stat info;
    ASSERT_EQ(0, lstat(link.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(ReplaceFileAtomically, FailsWithoutADirectoryAndLeavesNothing)
{
    TestTree tree;
    EXPECT_FALSE(ReplaceFileAtomically(tree.Path("no/such/dir/report.json"), "{}\n"));
    EXPECT_FALSE(ReplaceFileAtomically("", "{}\n"));
    EXPECT_TRUE(NamesIn(tree.root).empty());
}

// Where a report may go is decided before the run: only a regular file is ever replaced.
TEST(CheckReportTarget, OnlyARegularFileOrANewOneInAnExistingDirectory)
{
    TestTree tree;
    const std::string report =
        "{\"schema_version\": 2, \"run_id\": \"r1\", \"mode\": \"install\"}\n";
    const std::string regular = tree.Write("old.json", report);
    const std::string passwd  = tree.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    const std::string dir     = tree.MakeDirs("dir");
    const std::string fifo    = tree.Path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    const std::string record = tree.Write("inst/install-record.jsonl", "{}\n");
    tree.Link(tree.Path("inst"), "linked-inst");
    const struct
    {
        std::string path;
        ReportTargetFault fault;
    } cases[] = {
        {regular,                              ReportTargetFault::None                               },
        {tree.Link(regular,                    "to-regular"),                                          ReportTargetFault::None},
        {tree.Path("new.json"),                                    ReportTargetFault::None                                                                     },
        {tree.Write("empty",                                    ""),    ReportTargetFault::None},
        {passwd,             ReportTargetFault::NotAReport                                                               },
        {tree.Link(passwd,"to-passwd"),ReportTargetFault::NotAReport},
        {tree.Write("object.json",                              "{}\n"),                                                                      ReportTargetFault::NotAReport},
        {tree.Write("no-id.json",             "{\"schema_version\": 2}\n"),                               ReportTargetFault::NotAReport},
        {tree.Write("no-schema.json",                                    "{\"run_id\": \"r1\"}\n"),                                                                    ReportTargetFault::NotAReport},
        {tree.Write("array.json",       "[{\"schema_version\": 2, \"run_id\": \"r1\"}]\n"),
         ReportTargetFault::NotAReport},
        {tree.Write("cut.json",report.substr(0,30)), ReportTargetFault::NotAReport},
        {dir,              ReportTargetFault::NotRegular           },
        {fifo,                                    ReportTargetFault::NotRegular                                                                     },
        {"/dev/null",                                ReportTargetFault::NotRegular                                                                                                                           },
        {tree.Link("/dev/null",                                  "to-null"),                                              ReportTargetFault::LinkNotToRegular},
        {tree.Link(dir,                                 "to-dir"),                       ReportTargetFault::LinkNotToRegular},
        {tree.Link(tree.Path("nowhere"),                          "dangling"),                    ReportTargetFault::LinkNotToRegular},
        {tree.Path("missing/new.json"),                ReportTargetFault::NoDirectory                          },
        {record,                                    ReportTargetFault::RecordPath                                                                             },
        {tree.Path("linked-inst/install-record.jsonl"), ReportTargetFault::RecordPath                                },
        {tree.Path("inst/./install-record.jsonl"),ReportTargetFault::RecordPath},
    };
    // Standard output a regular file, as under a test runner or a redirection: /dev/stdout leads
    // there today, elsewhere another time.
    const int savedOutput = dup(STDOUT_FILENO);
    const int file        = open(tree.Path("stdout").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_LE(0, file);
    dup2(file, STDOUT_FILENO);
    std::vector<ReportTargetFault> found;
    for (const auto& c : cases)
    {
        found.push_back(CheckReportTarget(c.path, record));
    }
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(file);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(static_cast<int>(cases[i].fault), static_cast<int>(found[i])) << cases[i].path;
    }
    EXPECT_EQ(report, ReadBytes(regular)) << "looking changes nothing";
    EXPECT_EQ("root:x:0:0:root:/root:/bin/bash\n", ReadBytes(passwd)) << "looking changes nothing";
}
