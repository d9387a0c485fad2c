// Answers to yes/no questions and the size texts of the space report.
#include "flow/Console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

struct AnswerCase
{
    const char* input;
    bool yes;
};

const AnswerCase AnswerCases[] = {
    {"\n",      true },
    {"y\n",     true },
    {"Y\n",     true },
    {"yes\n",   true },
    {"n\n",     false},
    {"N\n",     false},
    {"nein\n",  false},
    {"ja\nn\n", false}, // ja repeats the question
    {"ja\n\n",  true },
    {" n\ny\n", true }, // a leading blank repeats it too
    {"",        false}, // end of input answers no instead of asking forever
    {"ja\n",    false}, // an unusable answer, then end of input
    {"x",       false}, // an unfinished line, then end of input
};

// AskYesNo on a memory stream holding input. (The prompt itself goes to standard output, which
// the test framework has made byte-oriented, so the system tests check the prompt text.)
bool Ask(const std::string& input)
{
    std::string buffer(input);
    FILE* in = buffer.empty() ? fopen("/dev/null", "r") : fmemopen(&buffer[0], buffer.size(), "r");
    const bool yes = AskYesNo("Weiter?", in);
    fclose(in);
    return yes;
}

} // namespace

TEST(AskYesNo, FirstCharacterDecides)
{
    for (const AnswerCase& c : AnswerCases)
    {
        EXPECT_EQ(c.yes, Ask(c.input)) << "input [" << c.input << "]";
    }
}

TEST(AskYesNo, RestOfALongLineDoesNotAnswerTheNextQuestion)
{
    // One read takes 511 bytes; the rest of this line starts with "n" and must not answer no.
    const std::string input = "x" + std::string(510, 'a') + "nein\ny\n";
    EXPECT_TRUE(Ask(input));
}

struct SizeCase
{
    std::int64_t bytes;
    const char* text;
};

const SizeCase SizeCases[] = {
    {0,                "0kB"     },
    {1,                "1kB"     },
    {1024,             "1kB"     },
    {1025,             "2kB"     },
    {999 * 1024,       "999kB"   },
    {1000 * 1024,      "1.0MB"   },
    {1001 * 1024,      "1.1MB"   },
    {1048576,          "1.1MB"   },
    {999901LL * 1024,  "1000.0MB"},
    {999999LL * 1024,  "1000.0MB"},
    {1000000LL * 1024, "1.0GB"   },
    {1000001LL * 1024, "1.1GB"   },
};

TEST(FormatSize, RoundsUpToOneDecimal)
{
    for (const SizeCase& c : SizeCases)
    {
        EXPECT_EQ(wxString(c.text), FormatSize(c.bytes)) << "bytes " << c.bytes;
    }
}
