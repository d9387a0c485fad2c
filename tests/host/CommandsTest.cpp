// Finding a program in PATH, and which command reloads the udev rules.
#include "host/Commands.h"

#include "TestSupport.h"
#include "host/SystemPaths.h"

#include <gtest/gtest.h>

namespace
{

// A stand-in in dir that notes its name and arguments in calls.
void WriteStandIn(const TestTree& tree, const std::string& dir, const std::string& name)
{
    tree.Write(dir + "/" + name,
               "#!/bin/sh\necho \"" + name + " $*\" >>" + tree.Path("calls") + "\n", 0755);
}

TEST(ProgramInPath, FindsOnlyExecutableFiles)
{
    TestTree tree;
    tree.Write("bin/tool", "#!/bin/sh\n", 0755);
    tree.Write("bin/plain", "text\n", 0644);
    tree.MakeDirs("bin/folder");
    tree.Write("later/other", "#!/bin/sh\n", 0755);
    const ScopedPath path(tree.Path("missing") + ":" + tree.Path("bin") + ":" + tree.Path("later"));

    EXPECT_TRUE(ProgramInPath("tool"));
    EXPECT_TRUE(ProgramInPath("other")) << "every directory of PATH is searched";
    EXPECT_FALSE(ProgramInPath("plain")) << "not executable";
    EXPECT_FALSE(ProgramInPath("folder")) << "a directory is no program";
    EXPECT_FALSE(ProgramInPath("absent"));
}

struct ReloadCase
{
    bool haveUdevcontrol;
    const char* expectedCall;
    const char* expectedCommand;
};

const ReloadCase ReloadCases[] = {
    {true,  "udevcontrol reload_rules\n", UdevReload   },
    {false, "udevadm control --reload\n", UdevadmReload},
};

TEST(ReloadUdevRules, RunsUdevcontrolWhereItIsElseUdevadm)
{
    for (const ReloadCase& c : ReloadCases)
    {
        TestTree tree;
        WriteStandIn(tree, "bin", "udevadm");
        if (c.haveUdevcontrol)
        {
            WriteStandIn(tree, "bin", "udevcontrol");
        }
        const ScopedPath path(tree.Path("bin"));
        TestLog log;

        EXPECT_EQ(0, ReloadUdevRules(log)) << c.expectedCommand;

        EXPECT_EQ(c.expectedCall, ReadBytes(tree.Path("calls"))) << "only one of them runs";
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos,
                  text.find("Exec(" + std::string(c.expectedCommand) + ") returned 0:"))
            << text;
    }
}

} // namespace

namespace
{

// Each word stays one argument, whatever it holds; the log shows the line a shell would split
// into the same words.
TEST(RunArguments, EveryWordReachesTheProgramAsOneArgument)
{
    wxArrayString words;
    for (const char* word : {"sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "it's", "$(id)", ""})
    {
        words.Add(word);
    }
    TestLog log;
    const CommandRun run = RunArguments(words, log);
    EXPECT_EQ(0, run.Status);
    ASSERT_EQ(1u, run.Lines.size());
    EXPECT_EQ("[a b][it's][$(id)][]", run.Lines[0]);
    EXPECT_NE(std::string::npos,
              log.Text().find("Exec(sh -c 'printf '\\''[%s]'\\'' \"$@\"' sh 'a b' 'it'\\''s' "
                              "'$(id)' '')"))
        << log.Text();
}

TEST(RunCommandCapturing, HandsBackOutputThenErrors)
{
    TestLog log;
    const CommandRun run = RunCommandCapturing("sh -c 'echo err >&2; echo out; exit 3'", log);
    EXPECT_EQ(3, run.Status);
    ASSERT_EQ(2u, run.Lines.size());
    EXPECT_EQ("out", run.Lines[0]);
    EXPECT_EQ("err", run.Lines[1]);
}

} // namespace
