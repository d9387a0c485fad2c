// A preview's hold on the command runner: what it keeps from running and what it records.
#include "preview/CommandHold.h"

#include "TestSupport.h"
#include "host/Commands.h"
#include "host/SystemPaths.h"

#include <gtest/gtest.h>

namespace
{

const wxString StartCommand = wxString(InstallDirPath) + StartScriptName + StartArgument;
const wxString StopCommand  = wxString(InstallDirPath) + StartScriptName + StopArgument;

TEST(LiveCommandHold, KeepsTheRunningSystemOutOfReachAndRecordsEveryCommand)
{
    TestLog log;
    {
        const LiveCommandHold hold;
        // None of these exists here: run, they would fail, held back they "succeed".
        EXPECT_EQ(0, RunCommand(StopCommand, log));
        EXPECT_EQ(0, RunCommand(UdevReload, log));
        EXPECT_EQ(3, RunCommand("sh -c 'exit 3'", log));
        EXPECT_EQ(0, RunCommand(StartCommand, log));
        EXPECT_EQ(0, RunCommand(UdevadmReload, log));

        const std::vector<CommandRecord>& commands = hold.Commands();
        ASSERT_EQ(5u, commands.size());
        EXPECT_EQ(StopCommand, commands[0].commandLine);
        EXPECT_FALSE(commands[0].ran);
        EXPECT_FALSE(commands[1].ran);
        EXPECT_EQ("sh -c 'exit 3'", commands[2].commandLine);
        EXPECT_TRUE(commands[2].ran);
        EXPECT_EQ(3, commands[2].status);
        EXPECT_FALSE(commands[3].ran);
        EXPECT_FALSE(commands[4].ran) << "udevadm would reach the running udev";
    }
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos,
              text.find("Exec(" + StartCommand.ToStdString() + ") not run in a preview\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("Exec(udevcontrol reload_rules) returned")) << text;
    EXPECT_NE(std::string::npos, text.find("Exec(sh -c 'exit 3') returned 3:")) << text;
}

TEST(LiveCommandHold, WithoutAHoldEveryCommandRuns)
{
    {
        const LiveCommandHold hold;
    }
    Log closed;
    EXPECT_NE(0, RunCommand(UdevReload, closed)) << "udevcontrol exists on no current system";
    const LiveCommandHold hold;
    EXPECT_TRUE(hold.Commands().empty()) << "a new hold starts with an empty record";
}

} // namespace
