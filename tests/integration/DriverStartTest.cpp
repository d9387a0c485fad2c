// The driver's first start judged from what it printed, and the kernel's module list read.
#include "integration/DriverStart.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct StartCase
{
    const char* name;
    int status;
    const char* output; // lines separated by '\n'
    bool loaded;
    const char* certificate;
    StartCause expected;
};

const StartCase StartCases[] = {
    {"a start that succeeded",        0, "",                                                      false, "",         StartCause::None             },
    {"a driver loaded already",       1,
     "insmod: ERROR: could not insert module m: Key was "
     "rejected by service",                                                                       true,  "",         StartCause::None             },
    {"insmod's File exists",          1, "insmod: ERROR: could not insert module m: File exists", false, "",
     StartCause::None                                                                                                                             },
    {"an unsigned module refused",    1,
     "insmod: ERROR: could not insert module m: Key was "
     "rejected by service",                                                                       false, "",         StartCause::SignatureRejected},
    {"a signed module refused",       1,
     "insmod: ERROR: could not insert module m: Key was "
     "rejected by service",                                                                       false, "/k/c.der", StartCause::KeyNotEnrolled   },
    {"an older kernel's ENOKEY",      1,
     "insmod: error inserting 'm': -1 Required key not "
     "available",                                                                                 false, "",         StartCause::SignatureRejected},
    {"modprobe refused, then insmod", 1,
     "modprobe: ERROR: could not insert 'tavik': Key was "
     "rejected by service\ninsmod: ERROR: could not insert "
     "module m: Key was rejected by service",                                                     false, "/k/c.der", StartCause::KeyNotEnrolled   },
    {"a module of another kernel",    1,
     "insmod: ERROR: could not insert module m: Invalid "
     "module format",                                                                             false, "",         StartCause::WrongKernel      },
    {"anything else",                 2, "something went wrong\n",                                false, "",         StartCause::StartFailed      },
    {"no output at all",              1, "",                                                      false, "",         StartCause::StartFailed      },
};

CommandRun RunOf(const StartCase& c)
{
    CommandRun run;
    run.Status = c.status;
    run.Lines  = wxSplit(c.output, '\n', '\0');
    return run;
}

TEST(DriverStart, TheCauseIsToldFromWhatTheStartPrinted)
{
    for (const StartCase& c : StartCases)
    {
        const DriverStart start = JudgeFirstStart(RunOf(c), c.loaded, c.certificate);
        EXPECT_TRUE(start.Ran) << c.name;
        EXPECT_EQ(c.expected, start.Cause) << c.name;
        EXPECT_EQ(c.status, start.Status) << c.name;
        EXPECT_EQ(wxString(c.certificate), start.Certificate) << c.name;
    }
}

TEST(DriverStart, TheLastLineIsTheLastOneWithText)
{
    CommandRun run;
    run.Status = 3;
    run.Lines  = wxSplit("first\n  no capifs here  \n\n", '\n', '\0');
    EXPECT_EQ("no capifs here", JudgeFirstStart(run, false, "").LastLine);
}

TEST(DriverStart, EveryCauseButNoneHasItsOwnWord)
{
    EXPECT_STREQ("", StartCauseWord(StartCause::None));
    EXPECT_STREQ("signature-rejected", StartCauseWord(StartCause::SignatureRejected));
    EXPECT_STREQ("key-not-enrolled", StartCauseWord(StartCause::KeyNotEnrolled));
    EXPECT_STREQ("wrong-kernel", StartCauseWord(StartCause::WrongKernel));
    EXPECT_STREQ("start-failed", StartCauseWord(StartCause::StartFailed));
}

TEST(DriverStart, OnlyTheDriversOwnLineInTheModuleListCounts)
{
    TestTree tree;
    struct
    {
        const char* list;
        bool loaded;
    } const cases[] = {
        {"ext4 1 0 - Live 0x0\ntavik 20480 0 - Live 0x0\n", true },
        {"tavik 20480 0 - Live 0x0",                        true }, // no final line break
        {"tavikx 1 0 - Live 0x0\nnot_tavik 1 0\n",          false},
        {"",                                                false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.loaded, DriverModuleLoaded(tree.Write("modules", c.list))) << c.list;
    }
    EXPECT_FALSE(DriverModuleLoaded(tree.Path("missing")));
}

} // namespace
