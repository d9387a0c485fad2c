// The five generated files byte for byte, and how the writer replaces entries and fails.
#include "integration/Scripts.h"

#include "integration/DriverBuild.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Writes scripts from the templates into scratch trees and compares them with reference files.
// TemplateCases pairs each template with its reference, which ExpectedText reads; later tests
// reuse some of these references for another installation directory and for entries already in the
// way, and others provoke failures that must return false. A second table checks which Makefile
// template is picked for a kernel release.
struct TemplateCase
{
    ScriptTemplate lines;
    const char* expectedFile;
};

const TemplateCase TemplateCases[] = {
    {StartScriptTemplate,          "runcapi.rc"       },
    {Makefile24Template,           "Makefile-2.4"     },
    {KbuildMakefileTemplate,       "Makefile-kbuild"  },
    {ModernKbuildMakefileTemplate, "Makefile-kbuild-m"},
    {ServiceUnitTemplate,          "varnox.service"   },
    {InitScriptTemplate,           "varnox.init"      },
};

std::string ExpectedText(const char* name)
{
    return ReadBytes(std::string(SETUP_SOURCE_DIR) + "/tests/integration/data/" + name);
}

// A log that is not open, for the cases that are not about logging.
Log unlogged;

TEST(WriteScript, WritesEachTemplateByteForByteWithMode0755)
{
    TestTree tree;
    for (const TemplateCase& c : TemplateCases)
    {
        const std::string expected = ExpectedText(c.expectedFile);
        // ReadBytes gives an empty string for a file it cannot read; without this stop a missing
        // reference would equal an empty script.
        ASSERT_FALSE(expected.empty()) << c.expectedFile;
        const std::string path = tree.Path(c.expectedFile);
        EXPECT_TRUE(WriteScript(path, c.lines, "/usr/lib/varnox", unlogged)) << c.expectedFile;
        EXPECT_EQ(expected, ReadBytes(path)) << c.expectedFile;
        EXPECT_EQ(0755u, ModeBits(path)) << c.expectedFile;
    }
}

TEST(WriteScript, GivesTheModeAsked)
{
    TestTree tree;
    const std::string path = tree.Write("varnox.service", "old", 0755);
    ASSERT_TRUE(WriteScript(path, ServiceUnitTemplate, "/usr/lib/varnox", unlogged, UnitFileMode));
    EXPECT_EQ(0644u, ModeBits(path)) << "systemd warns about an executable unit file";
    EXPECT_EQ(ExpectedText("varnox.service"), ReadBytes(path));
}

TEST(WriteScript, FillsTheInstallDirectoryIntoEveryPlaceholder)
{
    TestTree tree;
    const std::string path = tree.Path("runcapi.rc");
    ASSERT_TRUE(WriteScript(path, StartScriptTemplate, "/opt/other dir", unlogged));
    std::string expected = ExpectedText("runcapi.rc");
    // Each round searches from the start again, and the loop ends because the new text does not
    // contain the old. The 15 below is the length of /usr/lib/varnox (4 + 4 + 7) and must change
    // with it. The blank in the new directory has to arrive as it is, without quotes or escapes.
    for (size_t at; (at = expected.find("/usr/lib/varnox")) != std::string::npos;)
    {
        expected.replace(at, 15, "/opt/other dir");
    }
    EXPECT_EQ(expected, ReadBytes(path));
}

TEST(WriteScript, ReplacesAnExistingFileOrLinkWithoutTouchingALinkTarget)
{
    TestTree tree;
    const std::string target    = tree.Write("elsewhere", "keep me", 0600);
    // A plain file, a link to nothing and a link to a real file. Writing through the links would
    // create "gone" or overwrite "elsewhere", which the two checks after the loop would show.
    const std::string entries[] = {
        tree.Write("old-file", "other content\r\n", 0600),
        tree.Link(tree.Path("gone"), "dangling"),
        tree.Link(target, "link"),
    };
    const std::string expected = ExpectedText("varnox.service");
    for (const std::string& path : entries)
    {
        EXPECT_TRUE(WriteScript(path, ServiceUnitTemplate, "/usr/lib/varnox", unlogged)) << path;
        // ReadBytes and ModeBits follow links, so only this check tells a new file from a link to
        // one.
        EXPECT_FALSE(IsLink(path)) << path;
        EXPECT_EQ(expected, ReadBytes(path)) << path;
        EXPECT_EQ(0755u, ModeBits(path)) << path;
    }
    EXPECT_EQ("keep me", ReadBytes(target));
    EXPECT_FALSE(EntryExists(tree.Path("gone")));
}

TEST(WriteScript, FailsInAMissingDirectoryAndLogsThePath)
{
    TestTree tree;
    const std::string path = tree.Path("systemd/system/varnox.service");
    TestLog log;

    EXPECT_FALSE(WriteScript(path, ServiceUnitTemplate, "/usr/lib/varnox", log));
    // The result must be the same false when the log is not open.
    EXPECT_FALSE(WriteScript(path, ServiceUnitTemplate, "/usr/lib/varnox", unlogged));

    EXPECT_FALSE(EntryExists(tree.Path("systemd")));
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(": Failed to create script " + path + "\n")) << text;
}

TEST(WriteScript, ACutOffScriptIsAFailureAndLeavesNothing)
{
    TestTree tree;
    const std::string path = tree.Path("runcapi.rc");
    TestLog log;

    EXPECT_FALSE(WithSmallFileLimit(
        [&] { return WriteScript(path, StartScriptTemplate, "/usr/lib/varnox", log); }));

    EXPECT_FALSE(EntryExists(path));
    // The log line reaches the file at once, so the same limit cuts it short.
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(": Failed to write script ")) << text;
}

TEST(WriteScript, FailsWhereADirectoryHasTheNameAndLeavesIt)
{
    TestTree tree;
    const std::string path = tree.MakeDirs("Makefile");
    // With a file inside, clearing the directory away to make room for the script would be
    // noticed.
    tree.Write("Makefile/inside", "x");
    EXPECT_FALSE(WriteScript(path, KbuildMakefileTemplate, "/usr/lib/varnox", unlogged));
    EXPECT_EQ("x", ReadBytes(tree.Path("Makefile/inside")));
}

struct ReleaseCase
{
    const char* release;
    ScriptTemplate makefile;
};

const ReleaseCase ReleaseCases[] = {
    {"2.4.37",               Makefile24Template          },
    {"2.4.20-8smp",          Makefile24Template          },
    {"2.6.32-5-686",         KbuildMakefileTemplate      },
    {"3.10.0",               KbuildMakefileTemplate      },
    {"4.19.0-6-amd64",       KbuildMakefileTemplate      },
    {"3.2.4.1",              KbuildMakefileTemplate      }, // "2.4." further on is no match
    {"5.10.0-32-amd64",      ModernKbuildMakefileTemplate}, // kbuild has no SUBDIRS= since 5.3
    {"6.12.117+deb13-amd64", ModernKbuildMakefileTemplate},
    {"12.4.1",               ModernKbuildMakefileTemplate},
    {"2.4",                  ModernKbuildMakefileTemplate}, // no series the installer knows
};

TEST(MakefileTemplateFor, TakesTheMakefileOfTheKernelSeries)
{
    for (const ReleaseCase& c : ReleaseCases)
    {
        EXPECT_EQ(c.makefile, MakefileTemplateFor(c.release)) << "release " << c.release;
    }
}

} // namespace
