// The form of log lines, what the command runner records of a command, and the first line
// of a command.
#include "host/Log.h"
#include "host/Commands.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A log on a temporary file, read back line by line.
class LogFileTest : public testing::Test
{
protected:
    std::vector<std::string> Lines()
    {
        // The raw text is checked first, because the split lines no longer show whether the last
        // one was ended.
        const std::string text = log.Text();
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "every line ends with a line feed";
        return log.Lines();
    }

    // The message part of a time-stamped line; fails the test when the stamp is missing.
    static std::string Message(const std::string& line)
    {
        // The first colon followed by a blank ends the stamp. The colons within the time have no
        // blank after them, and later ones belong to the message, as in "12:30:00: a: b".
        const size_t colon = line.find(": ");
        EXPECT_NE(std::string::npos, colon) << line;
        // The pattern isn't anchored, so the stamp may hold more than the time.
        EXPECT_TRUE(wxRegEx("[0-9]{2}:[0-9]{2}:[0-9]{2}").Matches(line.substr(0, colon))) << line;
        return colon == std::string::npos ? line : line.substr(colon + 2);
    }

    TestLog log;
};

} // namespace

TEST_F(LogFileTest, LineIsTimeColonMessage)
{
    WriteLogLine(log, "PreInstall started");
    WriteLogLine(log, "Couldn't create file %s", wxString("/tmp/a b"));
    WriteLogLine(log, "Exec(%s) returned %d:", wxString("make"), 2);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("PreInstall started", Message(lines[0]));
    EXPECT_EQ("Couldn't create file /tmp/a b", Message(lines[1]));
    EXPECT_EQ("Exec(make) returned 2:", Message(lines[2]));
}

TEST_F(LogFileTest, CommandLeavesItsLinesOutputBeforeErrors)
{
    // The shell writes err1 first, yet it is logged last: the two streams are collected apart and
    // written after the status line. That makes two stamped lines, three of output and one of
    // errors. Output lines get three blanks instead of a stamp, and the empty one is kept as just
    // the blanks.
    const int status = RunCommand("sh -c 'echo err1 >&2; echo out1; echo; echo out2; exit 3'", log);
    EXPECT_EQ(3, status);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("Exec(sh -c 'echo err1 >&2; echo out1; echo; echo out2; exit 3')", Message(lines[0]));
    EXPECT_EQ("Exec(sh -c 'echo err1 >&2; echo out1; echo; echo out2; exit 3') returned 3:",
              Message(lines[1]));
    EXPECT_EQ("   out1", lines[2]);
    EXPECT_EQ("   ", lines[3]);
    EXPECT_EQ("   out2", lines[4]);
    EXPECT_EQ("   err1", lines[5]);
}

TEST_F(LogFileTest, SilentCommandLeavesTwoLines)
{
    EXPECT_EQ(0, RunCommand("true", log));
    EXPECT_EQ(2u, Lines().size());
}

struct StatusCase
{
    const char* commandLine;
    // An exit code from 0 to 255, or the negated signal number, -15 for TERM. In a signed char 200
    // would become -56 and look like a signal.
    int status;
};

// The child's real status, not the library's signed char: 200 stays 200.
const StatusCase StatusCases[] = {
    {"true",                  0  },
    {"false",                 1  },
    {"sh -c 'exit 200'",      200},
    {"sh -c 'exit 255'",      255},
    {"sh -c 'kill -TERM $$'", -15},
};

TEST(RunCommand, ReturnsTheRealExitStatus)
{
    for (const StatusCase& c : StatusCases)
    {
        Log closed;
        EXPECT_EQ(c.status, RunCommand(c.commandLine, closed)) << c.commandLine;
    }
}

// The status itself isn't fixed, just that it differs from 0 and is the one logged. The third line
// has to name the program.
TEST_F(LogFileTest, MissingProgramIsLoggedAndNotZero)
{
    const int status = RunCommand("no-such-program-here --x", log);
    EXPECT_NE(0, status);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Exec(no-such-program-here --x) returned " + std::to_string(status) + ":",
              Message(lines[1]));
    EXPECT_NE(std::string::npos, lines[2].find("no-such-program-here")) << lines[2];
}

TEST_F(LogFileTest, LargeOutputOnBothStreamsDoesNotStall)
{
    // Far more than a pipe holds, on both streams at once.
    const int status =
        RunCommand("sh -c 'i=0; while [ $i -lt 20000 ]; do echo out$i; echo err$i >&2; "
                   "i=$((i+1)); done'",
                   log);
    EXPECT_EQ(0, status);
    const std::vector<std::string> lines = Lines();
    // Two stamped lines plus 20000 of each stream. Output fills the indexes 2 to 20001, so the
    // errors start at 20002. Both pipes must be emptied while the command runs, or it would block
    // on the full one.
    ASSERT_EQ(40002u, lines.size());
    EXPECT_EQ("   out19999", lines[20001]);
    EXPECT_EQ("   err0", lines[20002]);
}

// Root appends to a name in a home directory another user may control: only a plain file of one
// name gets the log, nothing is written through a link or created at its target.
TEST(Log, OpensNothingButAPlainFileOfOneName)
{
    TestTree tree;
    const std::string secret = tree.Write("etc/shadow", "root:secret\n");
    ASSERT_EQ(0, link(secret.c_str(), tree.Path("hard-link").c_str()));
    ASSERT_EQ(0, mkfifo(tree.Path("fifo").c_str(), 0600));
    const int fifoReader = open(tree.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK); // none waits
    const std::string names[] = {
        tree.Link(secret, "link-to-file"),
        tree.Link(tree.Path("etc/created"), "dangling-link"),
        tree.Path("hard-link"),
        tree.Path("fifo"),
        tree.MakeDirs("directory"),
    };
    for (const std::string& name : names)
    {
        Log log;
        EXPECT_FALSE(log.Open(name)) << name;
        WriteLogLine(log, "a line");
    }
    EXPECT_EQ("root:secret\n", ReadBytes(secret));
    EXPECT_FALSE(EntryExists(tree.Path("etc/created")));
    char byte;
    EXPECT_GE(0, read(fifoReader, &byte, 1)) << "the FIFO received the log";
    close(fifoReader);

    Log log;
    EXPECT_TRUE(log.Open(tree.Path("setup.log")));
}

// A run that is killed or crashes keeps every line it wrote.
TEST_F(LogFileTest, EachLineIsOnDiskWhenWritten)
{
    WriteLogLine(log, "PreInstall started");
    RunCommand("echo output", log);
    const std::string onDisk = ReadBytes(std::string(log.Path().fn_str())); // no Flush
    EXPECT_NE(std::string::npos, onDisk.find(": PreInstall started\n")) << onDisk;
    EXPECT_NE(std::string::npos, onDisk.find("\n   output\n")) << onDisk;
}

TEST_F(LogFileTest, IsNotPassedOnToStartedPrograms)
{
    RunCommand("sh -c 'ls -l /proc/$$/fd/'", log);
    EXPECT_EQ(std::string::npos, log.Text().find("-> " + std::string(log.Path().fn_str())))
        << log.Text();
}

// A hand-edited or older start script without a "#!" line runs with /bin/sh, as from a shell.
TEST_F(LogFileTest, ScriptWithoutInterpreterLineRunsWithTheShell)
{
    TestTree tree;
    const std::string script = tree.Write("runcapi.rc", "echo \"started $1\"\nexit 3\n", 0755);
    EXPECT_EQ(3, RunCommand(script + " start", log));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(3u, lines.size()) << log.Text();
    EXPECT_EQ("   started start", lines[2]);
}

TEST(RunCommand, ALogThatIsNotOpenRunsTheCommandAllTheSame)
{
    const wxString marker = wxFileName::CreateTempFileName("runner");
    // CreateTempFileName creates the file; it has to go first, or its existence would prove
    // nothing about the command.
    wxRemoveFile(marker);
    Log closed;
    EXPECT_EQ(0, RunCommand("touch " + marker, closed));
    EXPECT_TRUE(wxFileExists(marker));
    wxRemoveFile(marker);
}

TEST(FirstOutputLine, TakesTheFirstLineOfASuccessfulCommand)
{
    EXPECT_EQ("eins", FirstOutputLine("sh -c 'echo eins; echo zwei'"));
    EXPECT_EQ("", FirstOutputLine("true"));
    // A failed command gives nothing, even though it printed a line before its exit status of 3.
    // Text on the error stream doesn't count either, as the last case shows.
    EXPECT_EQ("", FirstOutputLine("sh -c 'echo da; exit 3'"));
    EXPECT_EQ("", FirstOutputLine("setup-test-no-such-program -r"));
    EXPECT_EQ("", FirstOutputLine("sh -c 'echo fehler >&2'"));
}

// The library's diagnostics reach the log, the held ones once it is attached, and a flood of
// them (a warning a line of a huge file from outside) stops after a bounded number with one
// line that says so.
TEST_F(LogFileTest, LibraryDiagnosticsAreLoggedUpToTheirLimit)
{
    auto* diagnostics = new LibraryDiagnostics(false);
    wxLog* previous   = wxLog::SetActiveTarget(diagnostics);
    wxLogWarning("held before the log is there");
    diagnostics->Attach(&log);
    for (int n = 1; n <= MaxLibraryDiagnostics + 50; ++n)
    {
        wxLogWarning("warning %d", n);
    }
    diagnostics->Attach(nullptr);
    wxLog::SetActiveTarget(previous);
    delete diagnostics;

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(static_cast<size_t>(MaxLibraryDiagnostics + 1), lines.size());
    EXPECT_EQ("library: held before the log is there", Message(lines.front()));
    EXPECT_EQ("library: warning " + std::to_string(MaxLibraryDiagnostics - 1),
              Message(lines[MaxLibraryDiagnostics - 1]));
    EXPECT_EQ("library: more than " + std::to_string(MaxLibraryDiagnostics) +
                  " messages: the further ones are left out",
              Message(lines.back()));
}
