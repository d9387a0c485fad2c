// The failure paths of the driver build: each is logged, none leaves the working directory.
#include "integration/DriverBuild.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <cstdio>

namespace
{

// An installation directory in a scratch tree. The release selects the 2.4 Makefile, whose
// build fails at once without sources, and names no kernel tree, so nothing outside the scratch
// tree is touched; registration stays out of reach.
class DriverBuildTest : public testing::Test
{
protected:
    void SetUp() override
    {
        plan.InstallDir      = tree.Path("varnox");
        plan.KernelRelease   = "2.4.99-setup-test";
        plan.RegisterService = false;
        tree.MakeDirs("varnox/build");
        startDir = wxGetCwd();
    }

    void TearDown() override
    {
        wxSetWorkingDirectory(startDir);
    }

    std::string Log()
    {
        return log.Text();
    }

    TestTree tree;
    wxString startDir;
    IntegrationPlan plan = {};
    DriverOutcome outcome;
    TestLog log;
};

TEST_F(DriverBuildTest, FailingMakeGivesFalseAndComesBack)
{
    EXPECT_FALSE(DriverBuild(plan, KernelUpdates::None, true, outcome, log));
    EXPECT_EQ(startDir, wxGetCwd());
    EXPECT_FALSE(outcome.FirstStart.Ran); // nothing is started after a failed build
    EXPECT_NE(std::string::npos, Log().find("Exec(make) returned 2:")) << Log();
    EXPECT_NE(std::string::npos, Log().find(": kernel 2.4.99-setup-test: driver build failed\n"))
        << Log();
    ASSERT_EQ(1u, outcome.Kernels.size()) << "the running kernel's outcome only";
    EXPECT_EQ("2.4.99-setup-test", outcome.Kernels[0].Release);
    EXPECT_EQ(KernelBuild::BuildFailed, outcome.Kernels[0].Build);
    EXPECT_TRUE(EntryExists(tree.Path("varnox/driver")));
    EXPECT_EQ(ReadBytes(std::string(SETUP_SOURCE_DIR) + "/tests/integration/data/Makefile-2.4"),
              ReadBytes(tree.Path("varnox/build/Makefile")));
}

TEST_F(DriverBuildTest, ExistingDriverDirectoryStopsBeforeMake)
{
    tree.MakeDirs("varnox/driver");
    EXPECT_FALSE(DriverBuild(plan, KernelUpdates::None, true, outcome, log));
    EXPECT_EQ(startDir, wxGetCwd());
    EXPECT_NE(std::string::npos,
              Log().find(": couldn't mkdir " + tree.Path("varnox") + "/driver\n"));
    EXPECT_EQ(std::string::npos, Log().find("Exec(make)"));
    EXPECT_TRUE(outcome.Kernels.empty()) << "no kernel's outcome before make ran";
}

TEST_F(DriverBuildTest, MissingBuildDirectoryIsLoggedAndMakeDoesNotRun)
{
    plan.InstallDir = tree.Path("other");
    tree.MakeDirs("other");
    EXPECT_FALSE(DriverBuild(plan, KernelUpdates::None, true, outcome, log));
    EXPECT_EQ(startDir, wxGetCwd());
    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find(": Failed to create script " + tree.Path("other") + "/build/Makefile\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find(": couldn't cd to " + tree.Path("other") + "/build\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Exec(make)"));
}

TEST_F(DriverBuildTest, AStartDirectoryThatIsGoneIsLogged)
{
    ASSERT_TRUE(wxSetWorkingDirectory(tree.MakeDirs("gone")));
    ASSERT_EQ(0, rmdir(tree.Path("gone").c_str()));
    EXPECT_FALSE(DriverBuild(plan, KernelUpdates::None, true, outcome, log));
    EXPECT_NE(std::string::npos, Log().find(": couldn't cd to \n")) << Log();
}

} // namespace
