// The required space: the sizes of the entries a run selects, summed without reading their data.
#include "payload/PayloadSize.h"

#include "PayloadFixture.h"

#include <gtest/gtest.h>

namespace
{

using PayloadSizeTest = PayloadFixture;

struct SizeCase
{
    std::uint32_t componentMask;
    std::uint32_t platformFlags;
    std::int64_t size; // each entry's size is one bit, so the sum names the entries counted
};

// The first row adds up to 110, which only 64 + 32 + 8 + 4 + 2 can make, so a wrong sum tells
// which entry was missed or added. The entries of 16 and 128 bytes are in no row: none of these
// masks may select them.
const SizeCase SizeCases[] = {
    {Driver | ConsoleTools | GuiTools, X86_64 | Gtk20, 2 + 4 + 8 + 32 + 64},
    {Driver,                           X86_64 | Gtk20, 2 + 4 + 64         }, // no console tools
    {ConsoleTools,                     X86,            1 + 32 + 64        },
    {0,                                X86_64 | Gtk20, 0                  },
};

TEST_F(PayloadSizeTest, SumsTheSelectedEntries)
{
    // One archive serves all the cases. Its sizes are those of the unpacked data: 64 equal letters
    // deflate to far fewer bytes, so a sum of compressed sizes would fail.
    WriteTestArchive(ArchivePath(), {
                                        {"1/3/1/lib32", std::string(1,  'a')       },
                                        {"1/1/0/any",   std::string(2,  'b')       },
                                        {"1/3/2/lib64", std::string(4,  'c')       },
                                        {"1/4/a/gui64", std::string(8,  'd')       },
                                        {"1/7/3/both",  std::string(16, 'e')       },
                                        {"1/2/0/tool",  std::string(32, 'f'),        0755, true},
                                        {"4/3/0/build",         std::string(64,                       'g')                     },
                                        {"1/0/0/none",         std::string(128, 'h')}
    });
    for (const SizeCase& c : SizeCases)
    {
        // Only the two masks change between cases; the archive path stays as SetUp left it.
        plan.ComponentMask = c.componentMask;
        plan.PlatformFlags = c.platformFlags;
        EXPECT_EQ(c.size, PayloadSize(plan))
            << "components " << c.componentMask << ", platform " << c.platformFlags;
    }
}

// The order matters: SetUp writes no archive, so the missing case has to come before the first
// write.
TEST_F(PayloadSizeTest, MissingEmptyOrUnreadableArchiveGivesZero)
{
    // Driver selects entries in the test above, so a zero here comes from the archive and not from
    // an empty selection.
    plan.ComponentMask = Driver;
    EXPECT_EQ(0, PayloadSize(plan)) << "missing";
    // Without entries the zip consists of its end record alone, which is still a valid archive.
    WriteTestArchive(ArchivePath(), {});
    EXPECT_EQ(0, PayloadSize(plan)) << "empty";
    WriteBytes(ArchivePath(), std::string(100, 'z'));
    EXPECT_EQ(0, PayloadSize(plan)) << "not an archive";
}

} // namespace
