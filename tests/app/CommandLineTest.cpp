// Program name and options turned into RunFlags, and the package directory they point to.
#include "app/SetupApp.h"
#include "host/PackageDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// One command line with the values expected from it. packageValue is the text given with -p as it
// stands, before InitPackageDir makes a directory of it.
struct FlagsCase
{
    std::vector<const char*> words; // program name first
    RunFlags flags;
    const char* oemInfoDir;
    const char* packageValue;
};

// The last three lines are rejected by the parser: only the program name counts then.
const FlagsCase FlagsCases[] = {
    {{"/pkg/setup"},                          Install,                                       "",       ""    },
    {{"/usr/lib/varnox/uninstall"},           0,                                             "",       ""    },
    {{"/opt/uninstaller/setup"},              0,                                             "",       ""    },
    {{"/pkg/Uninstall"},                      Install,                                       "",       ""    },
    {{"setup", "-s"},                         Install | (Silent << OutputModeShift),         "",       ""    },
    {{"setup", "-q"},                         Install | (Quiet << OutputModeShift),          "",       ""    },
    {{"setup", "-q", "-s"},                   Install | (Quiet << OutputModeShift),          "",       ""    },
    {{"setup", "--silent", "--force"},        Install | Force | (Silent << OutputModeShift), "",       ""    },
    {{"setup", "-f", "-g", "-c"},             Install | Force | Gui | Console,               "",       ""    },
    {{"setup", "--gui", "--console"},         Install | Gui | Console,                       "",       ""    },
    {{"setup", "-r", "/brand", "-p", "/x/y"}, Install,                                       "/brand", "/x/y"},
    {{"setup", "-q", "-h"},                   Install,                                       "",       ""    },
    {{"setup", "-f", "extra"},                Install,                                       "",       ""    },
    {{"uninstall", "-r"},                     0,                                             "",       ""    },
};

} // namespace

// The table pins down how the program name decides: a lower-case "uninstall" anywhere in the path
// clears Install, so "/opt/uninstaller/setup" gives 0 while "/pkg/Uninstall" still installs.
// Silent and Quiet are values of one shifted field, not separate bits, and Quiet wins when both
// are given.
TEST(ParseCommandLine, FlagsAndValues)
{
    for (const FlagsCase& c : FlagsCases)
    {
        std::vector<wxString> words(c.words.begin(), c.words.end());
        std::vector<wxChar*> argv;
        // Owns the writable characters that argv points to, so it must live until the parser
        // returns. Growing the vector moves the buffers but not their characters, because copies
        // of a wxWCharBuffer share the same data; the pointers taken earlier stay valid.
        std::vector<wxWCharBuffer> storage;
        for (const wxString& word : words)
        {
            storage.push_back(word.wc_str());
            argv.push_back(storage.back().data());
        }
        // Ends the array as the C convention for argv asks. The null is not counted: the argument
        // count below is words.size().
        argv.push_back(nullptr);
        testing::internal::CaptureStderr(); // the parser's usage text for rejected lines
        const CommandLine parsed = ParseCommandLine(static_cast<int>(words.size()), argv.data());
        // Each capture has to be ended before the next round, since googletest allows one stderr
        // capture at a time.
        testing::internal::GetCapturedStderr();
        // The words joined by blanks name the failing case in the messages.
        const std::string line =
            wxJoin(wxArrayString(words.size(), words.data()), ' ').ToStdString();
        EXPECT_EQ(c.flags, parsed.flags) << line;
        EXPECT_EQ(wxString(c.oemInfoDir), parsed.oemInfoDir) << line;
        EXPECT_EQ(wxString(c.packageValue), parsed.packageValue) << line;
    }
}

struct PackageDirCase
{
    const char* value;
    const char* dir;
};

// Everything from the last "/" on is dropped, whether or not it names a directory. For "/setup"
// that would leave nothing, so the root "/" is expected instead.
const PackageDirCase PackageDirCases[] = {
    {"/media/cd/setup", "/media/cd"},
    {"/media/cd/",      "/media/cd"},
    {"/media/cd",       "/media"   }, // a directory without its "/" yields its parent
    {"/setup",          "/"        },
};

TEST(InitPackageDir, DropsTheLastComponent)
{
    for (const PackageDirCase& c : PackageDirCases)
    {
        // The directory is shared state: InitPackageDir sets it, and GetPackageDir and PackagePath
        // read it. Each call replaces the value of the one before.
        InitPackageDir(c.value);
        EXPECT_EQ(wxString(c.dir), GetPackageDir()) << "value " << c.value;
    }
    // Set again because the last case of the loop left "/" as the package directory.
    InitPackageDir("/media/cd/setup");
    EXPECT_EQ(wxString("/media/cd/data.zip"), PackagePath("data.zip"));
    EXPECT_EQ(wxString("/media/cd/de/setup.mo"), PathIn(GetPackageDir(), "de", "setup.mo"));
    EXPECT_EQ(wxString("oeminfo.dat"), PathIn("", "oeminfo.dat")) << "relative without a directory";
}

TEST(InitPackageDir, EmptyValueMeansTheRunningProgram)
{
    // The running program is the test itself here, so SETUP_BINARY_DIR has to be the directory the
    // test binary runs from.
    InitPackageDir("");
    EXPECT_EQ(wxString(SETUP_BINARY_DIR), GetPackageDir());
}

namespace
{

// Builds argv as the first test does, for the tests below. They read the result after storage is
// gone, so ParseCommandLine must not hand back pointers into argv.
CommandLine ParseWords(const std::vector<const char*>& words)
{
    std::vector<wxWCharBuffer> storage;
    std::vector<wxChar*> argv;
    for (const char* word : words)
    {
        storage.push_back(wxString(word).wc_str());
        argv.push_back(storage.back().data());
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStderr(); // the parser's usage text for rejected lines
    const CommandLine parsed = ParseCommandLine(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return parsed;
}

// Preview is a member of its own beside the flags, so both are checked: "uninstall --preview"
// gives true with flags 0.
struct PreviewCase
{
    std::vector<const char*> words;
    bool preview;
    RunFlags flags;
};

// A rejected line loses the preview switch too: with the stray word "extra" only Install from the
// program name remains.
const PreviewCase PreviewCases[] = {
    {{"setup", "--preview"},             true,  Install                                       },
    {{"setup", "--preview", "-q", "-c"}, true,  Install | Console | (Quiet << OutputModeShift)},
    {{"uninstall", "--preview"},         true,  0                                             },
    {{"setup", "-s"},                    false, Install | (Silent << OutputModeShift)         },
    {{"setup", "--preview", "extra"},    false, Install                                       }, // rejected
};

} // namespace

TEST(ParseCommandLine, PreviewSwitchGoesWithEveryMode)
{
    for (const PreviewCase& c : PreviewCases)
    {
        const CommandLine parsed = ParseWords(c.words);
        // The message reads words[1], so every case needs at least one word after the program
        // name.
        EXPECT_EQ(c.preview, parsed.preview) << c.words.size() << " words, " << c.words[1];
        EXPECT_EQ(c.flags, parsed.flags) << c.words.size() << " words, " << c.words[1];
    }
}

namespace
{

// A case for --verify, which is a bit in the flags, and --report, whose value is kept as given. An
// empty reportPath means that no report was asked for.
struct VerifyCase
{
    std::vector<const char*> words;
    RunFlags flags;
    bool preview;
    const char* reportPath;
};

// Verify beats preview: with both switches the Verify bit is set and preview is false. The report
// path may follow as the next word or after "="; --report without a value makes the whole line
// invalid.
const VerifyCase VerifyCases[] = {
    {{"setup", "--verify"},                                  Install | Verify,                    false, ""           },
    {{"uninstall", "--verify", "-q"},                        Verify | (Quiet << OutputModeShift), false, ""           },
    {{"setup", "--verify", "--preview"},                     Install | Verify,                    false, ""           },
    {{"setup", "-q", "-f", "-c", "--report", "/tmp/r.json"},
     Install | Force | Console | (Quiet << OutputModeShift),
     false,                                                                                              "/tmp/r.json"},
    {{"setup", "--report=r.json", "--preview"},              Install,                             true,  "r.json"     },
    {{"setup", "--report"},                                  Install,                             false, ""           }, // rejected
};

} // namespace

TEST(ParseCommandLine, VerifyAndReportOptions)
{
    for (const VerifyCase& c : VerifyCases)
    {
        const CommandLine parsed = ParseWords(c.words);
        const std::string line   = std::to_string(c.words.size()) + " words, " + c.words[1];
        EXPECT_EQ(c.flags, parsed.flags) << line;
        EXPECT_EQ(c.preview, parsed.preview) << line;
        EXPECT_EQ(wxString(c.reportPath), parsed.reportPath) << line;
    }
}

// The install record names the options in one order, whatever order they were given in, long
// names as their short ones, values as items of their own.
TEST(ParseCommandLine, OptionsForTheRecordInTheirFixedOrder)
{
    // Both -s and -q stay in the list although Quiet alone would win in the flags, and --preview
    // is left out. The words are given out of order on purpose: -c comes first here but fourth in
    // the result.
    const CommandLine parsed = ParseWords(
        {"setup", "-c", "-p", "/x/y", "--quiet", "-r", "/brand", "-s", "--force", "--preview"});
    EXPECT_EQ("-s -q -f -c -r /brand -p /x/y", wxJoin(parsed.options, ' ').ToStdString());
    // The program name is not an option, so a line without switches gives an empty list.
    EXPECT_TRUE(ParseWords({"uninstall"}).options.empty());
}

namespace
{

struct VerdictCase
{
    std::vector<const char*> words;
    Verdict verdict;
};

const VerdictCase VerdictCases[] = {
    {{"setup"},                                    Verdict::Run          },
    {{"setup", "-q", "-f", "-c", "--report", "-"}, Verdict::Run          },
    {{"setup", "-h"},                              Verdict::Help         },
    {{"uninstall", "--help"},                      Verdict::Help         },
    {{"setup", "-q", "--help"},                    Verdict::Help         },
    {{"setup", "-x"},                              Verdict::NotUnderstood},
    {{"setup", "--frobnicate"},                    Verdict::NotUnderstood},
    {{"uninstall", "--verify", "-q", "--report"},  Verdict::NotUnderstood}, // value missing
    {{"setup", "-r"},                              Verdict::NotUnderstood},
    {{"setup", "--report="},                       Verdict::NotUnderstood}, // names no file
    {{"setup", "--silent=yes"},                    Verdict::NotUnderstood}, // unexpected value
    {{"setup", "-f", "extra"},                     Verdict::NotUnderstood}, // stray argument
    {{"uninstall", "now"},                         Verdict::NotUnderstood},
};

} // namespace

// A line the parser rejects runs nothing: no defaults stand in for what was not understood.
TEST(ParseCommandLine, VerdictOfEveryLine)
{
    for (const VerdictCase& c : VerdictCases)
    {
        const CommandLine parsed = ParseWords(c.words);
        std::string line;
        for (const char* word : c.words)
        {
            line += std::string(word) + " ";
        }
        EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(parsed.verdict)) << line;
        EXPECT_NE(wxString::npos, parsed.usage.Lower().find("usage")) << line;
    }
}
