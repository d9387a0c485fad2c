// The single findings of the platform check: release series, build tree, processor, GTK probe.
#include "checks/PlatformChecks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <clocale>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{

// Checks each platform finding by its return value and, where it writes to a log, by the exact
// German message. Release and processor names run through plain tables. The kernel and processor
// checks use a fixture with a temporary modules directory and a log, so nothing depends on the
// kernel of the test machine. The GTK probe gets library names as arguments, so no GTK has to be
// installed.
struct ReleaseCase
{
    const char* release;
    bool supported;
};

// "4." passes because nothing has to follow the dot, while "2.6" and "4" fail for lack of it.
// "14.0" and " 4.19" show that a supported series may not start later in the string.
const ReleaseCase ReleaseCases[] = {
    {"4.15.0-112-generic", true },
    {"3.10.0",             true },
    {"2.6.32-5-686",       true },
    {"2.4.37",             true },
    {"4.",                 true },
    {"5.4.0",              false},
    {"2.2.26",             false},
    {"2.6",                false}, // a series needs the dot after its minor number
    {"4",                  false},
    {"6.1.0-13-amd64",     false},
    {"14.0",               false}, // the pattern covers the whole release
    {" 4.19",              false},
    {"",                   false},
};

TEST(KernelRelease, OnlySupportedSeriesPass)
{
    for (const ReleaseCase& c : ReleaseCases)
    {
        EXPECT_EQ(c.supported, IsSupportedKernelRelease(c.release)) << "release " << c.release;
        EXPECT_EQ(c.supported, IsSupportedKernelRelease(c.release, wxArrayString()))
            << "a package without a list, release " << c.release;
    }
}

const ReleaseCase PackageSeriesCases[] = {
    {"6.12.117+deb13-amd64", true },
    {"5.10.0-32-amd64",      true },
    {"4.19.0-6-amd64",       true },
    {"2.6.32-5-686",         true },
    {"2.4.37",               false}, // the package's list replaces the installer's
    {"7.0.1",                false},
    {"16.0",                 false}, // "6.*" covers the whole release
    {"6",                    false},
};

TEST(KernelRelease, APackagesListReplacesTheBuiltInSeries)
{
    const wxArrayString series = wxSplit("6.* 5.* 4.* 3.* 2.6.*", ' ');
    for (const ReleaseCase& c : PackageSeriesCases)
    {
        EXPECT_EQ(c.supported, IsSupportedKernelRelease(c.release, series))
            << "release " << c.release;
    }
}

struct ProcessorCase
{
    const char* machine;
    Processor family;
};

// The middle digit of the i?86 form must be present and single: "i86" has none and "i6866" has a
// character too many. Case and a trailing blank count as well.
const ProcessorCase ProcessorCases[] = {
    {"i386",    Processor::X86        },
    {"i486",    Processor::X86        },
    {"i586",    Processor::X86        },
    {"i686",    Processor::X86        },
    {"x86_64",  Processor::X86_64     },
    {"armv7l",  Processor::Unsupported},
    {"aarch64", Processor::Unsupported},
    {"i86",     Processor::Unsupported},
    {"i6866",   Processor::Unsupported},
    {"X86_64",  Processor::Unsupported},
    {"x86_64 ", Processor::Unsupported},
    {"",        Processor::Unsupported},
};

TEST(Processor, MachineTypesMapToOneFamily)
{
    for (const ProcessorCase& c : ProcessorCases)
    {
        // The brackets make a trailing blank or an empty name visible in the failure message.
        EXPECT_TRUE(c.family == ProcessorOf(c.machine)) << "machine [" << c.machine << "]";
    }
}

// A log on a temp file read back, with a character type that can hold the German findings.
class FindingLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The name is copied into a string because a later setlocale call may overwrite the buffer
        // behind the returned pointer.
        previousCharacterType = setlocale(LC_CTYPE, nullptr);
        // A failed assertion in SetUp skips the test body, but TearDown still runs.
        ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/setup-modules-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        // The slash at the end lets the tests append a release directly.
        modulesDir = wxString(pattern) + "/";
    }

    void TearDown() override
    {
        // The character type belongs to the whole process and would otherwise leak into later
        // tests.
        setlocale(LC_CTYPE, previousCharacterType.c_str());
        wxFileName::Rmdir(modulesDir, wxPATH_RMDIR_RECURSIVE);
    }

    // The messages written so far, each without its time stamp, one per line.
    std::string Messages()
    {
        std::string messages;
        for (const std::string& line : log.Lines())
        {
            // Only the text up to the first ": " is cut, so a later colon in the message survives.
            // A line without that separator gets a "?" in front and so fails the comparison
            // instead of passing as a bare message.
            const size_t cut = line.find(": ");
            messages += (cut == std::string::npos ? "?" + line : line.substr(cut + 2)) + "\n";
        }
        return messages;
    }

    // An assertion that fails in here leaves only this helper; the calling test goes on and
    // reports its own failures too.
    void MakeTree(const wxString& release)
    {
        ASSERT_TRUE(
            wxFileName::Mkdir(modulesDir + release + "/build/include", 0755, wxPATH_MKDIR_FULL));
    }

    std::string previousCharacterType;
    TestLog log;
    wxString modulesDir;
};

TEST_F(FindingLogTest, EmptyReleaseIsTheOnlyKernelFinding)
{
    // The exact comparison of the whole log also shows that no finding about the series or the
    // build tree follows.
    EXPECT_FALSE(CheckKernel("", modulesDir, log));
    EXPECT_EQ("Linux Kernel Version konnte nicht ermittelt werden\n", Messages());
}

TEST_F(FindingLogTest, UnsupportedReleaseIsLoggedWithTheRelease)
{
    // With a complete build tree in place, the release is the only reason left for the check to
    // fail.
    MakeTree("5.4.0");
    EXPECT_FALSE(CheckKernel("5.4.0", modulesDir, log));
    EXPECT_EQ("Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, 'uname -r' meldet "
              "5.4.0\n",
              Messages());
}

TEST_F(FindingLogTest, UnsupportedReleaseNamesThePackagesList)
{
    MakeTree("2.4.37");
    EXPECT_FALSE(CheckKernel("2.4.37", modulesDir, log, wxSplit("6.* 5.* 4.* 3.* 2.6.*", ' ')));
    EXPECT_EQ("Es werden nur Linux Kernel 6.*, 5.*, 4.*, 3.*, 2.6.* unterstützt, 'uname -r' "
              "meldet 2.4.37\n",
              Messages());
}

TEST_F(FindingLogTest, AReleaseOfThePackagesListPasses)
{
    MakeTree("6.1.0-13-amd64");
    EXPECT_TRUE(CheckKernel("6.1.0-13-amd64", modulesDir, log, wxSplit("6.* 5.*", ' ')));
    EXPECT_EQ("", Messages());
}

TEST_F(FindingLogTest, MissingBuildTreeIsLogged)
{
    // The build directory exists but lacks include, so build alone is not enough to pass.
    ASSERT_TRUE(wxFileName::Mkdir(modulesDir + "4.19.0/build", 0755, wxPATH_MKDIR_FULL));
    EXPECT_FALSE(CheckKernel("4.19.0", modulesDir, log));
    EXPECT_EQ("Die Kernelsourcecodes sind nicht vollständig installiert, 'uname -r' meldet "
              "4.19.0\n",
              Messages());
}

TEST_F(FindingLogTest, SupportedReleaseWithBuildTreePassesSilently)
{
    MakeTree("2.6.32-5-686");
    EXPECT_TRUE(CheckKernel("2.6.32-5-686", modulesDir, log));
    EXPECT_EQ("", Messages());
}

TEST_F(FindingLogTest, BuildTreeMayBeALinkToADirectory)
{
    // The link 3.10.0/build leads to src, which holds include, so the check has to follow the link
    // to find it.
    ASSERT_TRUE(wxFileName::Mkdir(modulesDir + "src/include", 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxMkdir(modulesDir + "3.10.0"));
    ASSERT_EQ(0, symlink((modulesDir + "src").fn_str(), (modulesDir + "3.10.0/build").fn_str()));
    EXPECT_TRUE(CheckKernel("3.10.0", modulesDir, log));
    EXPECT_EQ("", Messages());
}

TEST_F(FindingLogTest, ProcessorFindings)
{
    // Both accepted families come first, so that the log can be shown to be empty before the
    // rejected one writes to it.
    EXPECT_TRUE(CheckProcessor("i686", log));
    EXPECT_TRUE(CheckProcessor("x86_64", log));
    EXPECT_EQ("", Messages());
    EXPECT_FALSE(CheckProcessor("aarch64", log));
    EXPECT_EQ("Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet aarch64\n",
              Messages());
}

TEST_F(FindingLogTest, UnknownProcessorIsLogged)
{
    EXPECT_FALSE(CheckProcessor("", log));
    EXPECT_EQ("CPU Typ konnte nicht ermittelt werden\n", Messages());
}

// Present in every Debian system and loaded by nothing else in this test program.
const char* const UnusedLibrary  = "libanl.so.1";
const char* const MissingLibrary = "libsetup-test-missing.so.0";

// RTLD_NOLOAD yields a handle only for a library that is already in the process, so asking does
// not load it. A handle obtained this way still counts as a reference, hence the dlclose; without
// it the question itself would keep the library loaded.
bool IsLoaded(const char* name)
{
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
    {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST(GtkProbe, NewerGenerationWinsAndNothingStaysLoaded)
{
    // The last check of this test means something only if the library was not loaded beforehand.
    ASSERT_FALSE(IsLoaded(UnusedLibrary));
    // The first argument stands for GTK 2.0 and the second for GTK 1.2. With both present the
    // first wins; each of the next lines takes one or both away.
    EXPECT_TRUE(GtkGeneration::Gtk20 == ProbeGtk(UnusedLibrary, UnusedLibrary));
    EXPECT_TRUE(GtkGeneration::Gtk20 == ProbeGtk(UnusedLibrary, MissingLibrary));
    EXPECT_TRUE(GtkGeneration::Gtk12 == ProbeGtk(MissingLibrary, UnusedLibrary));
    EXPECT_TRUE(GtkGeneration::None == ProbeGtk(MissingLibrary, MissingLibrary));
    EXPECT_FALSE(IsLoaded(UnusedLibrary));
}

} // namespace

// The word a report gives for the finding that left the driver out: the same order of tests as
// the check's.
TEST_F(FindingLogTest, EachFindingAgainstTheDriverHasItsWord)
{
    MakeTree("5.4.0");
    MakeTree("4.19.0");
    ASSERT_TRUE(wxFileName::Mkdir(modulesDir + "4.9.0/build", 0755, wxPATH_MKDIR_FULL));
    EXPECT_STREQ("kernel-unknown", KernelRefusal("", modulesDir));
    EXPECT_STREQ("kernel-unsupported", KernelRefusal("5.4.0", modulesDir));
    EXPECT_STREQ("kernel-build-tree-missing", KernelRefusal("4.9.0", modulesDir));
    EXPECT_STREQ("", KernelRefusal("4.19.0", modulesDir));
    EXPECT_STREQ("processor-unknown", ProcessorRefusal(""));
    EXPECT_STREQ("processor-unsupported", ProcessorRefusal("armv7l"));
    EXPECT_STREQ("", ProcessorRefusal("i686"));
    EXPECT_STREQ("", ProcessorRefusal("x86_64"));
}
