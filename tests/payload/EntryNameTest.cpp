// The entry name scheme of the payload archive and the rule that selects entries for a run.
#include "payload/EntryName.h"

#include <gtest/gtest.h>

namespace
{

struct NameCase
{
    const char* name;
    std::int64_t targetIndex;
    std::int64_t componentBits;
    std::int64_t platformBits;
    const char* fileName;
};

const NameCase NameCases[] = {
    {"1/2/0/quorvel",              1,                  2, 0,           "quorvel"        },
    {"4/1/0/linux.c",              4,                  1, 0,           "linux.c"        },
    {"1/3/a/libcapi20_64.so",      1,                  3, 10,          "libcapi20_64.so"},
    {"0x1/0X3/0x2/x",              1,                  3, 2,           "x"              }, // a "0x" prefix is allowed
    {"1/7/0/a/b/c",                1,                  7, 0,           "a"              }, // parts after the fourth are ignored
    {"1/2//x",                     1,                  2, 0,           "x"              }, // an empty part counts as a part
    {"1/2/0/",                     1,                  2, 0,           ""               }, // a directory entry: no file name
    {"1/2",                        1,                  2, 0,           ""               }, // missing parts are empty
    {"",                           0,                  0, 0,           ""               },
    {"1z/2q/8!/f",                 1,                  2, 8,           "f"              }, // trailing text after the digits
    {"g/x/-/f",                    0,                  0, 0,           "f"              }, // no digits at all gives 0
    {"5/1/0/f",                    5,                  1, 0,           "f"              }, // out of range, but still split
    {"ffffffffffffffffffff/1/0/f", 0,                  1, 0,           "f"              }, // too large gives 0
    {"100000001/1/100000000/f",    0x100000001,        1, 0x100000000, "f"              }, // 64 bits, a 32-bit build too
    {"7fffffffffffffff/1/0/f",     0x7fffffffffffffff, 1, 0,           "f"              },
    {"8000000000000000/1/0/f",     0,                  1, 0,           "f"              }, // above the signed 64 bits
};

TEST(EntryName, SplitsIntoFourHexParts)
{
    for (const NameCase& c : NameCases)
    {
        const EntryName name = SplitEntryName(c.name);
        EXPECT_EQ(c.targetIndex, name.TargetIndex) << "name " << c.name;
        EXPECT_EQ(c.componentBits, name.ComponentBits) << "name " << c.name;
        EXPECT_EQ(c.platformBits, name.PlatformBits) << "name " << c.name;
        EXPECT_EQ(wxString(c.fileName), name.FileName) << "name " << c.name;
    }
}

struct SelectionCase
{
    const char* name;
    std::uint32_t componentMask;
    std::uint32_t platformFlags;
    bool selected;
};

constexpr std::uint32_t AllComponents = Driver | ConsoleTools | GuiTools;
constexpr std::uint32_t Gtk2System64  = X86_64 | Gtk20;

const SelectionCase SelectionCases[] = {
    {"1/7/1/f",         AllComponents, Gtk2System64, false}, // 32-bit file on a 64-bit system
    {"1/7/0/f",         AllComponents, Gtk2System64, true }, // every platform takes it
    {"1/7/2/f",         AllComponents, Gtk2System64, true },
    {"1/7/a/f",         AllComponents, Gtk2System64, true }, // X86_64 together with Gtk20
    {"1/7/3/f",         AllComponents, Gtk2System64, false}, // both processor bits: never
    {"1/7/3/f",         AllComponents, X86 | Gtk20,  false},
    {"1/7/8/f",         AllComponents, X86_64,       false}, // GTK 2 missing
    {"1/4/8/f",         AllComponents, X86 | Gtk20,  true },
    {"1/2/0/f",         Driver,        Gtk2System64, false}, // console tools declined
    {"1/3/0/f",         Driver,        Gtk2System64, true }, // still wanted for the driver
    {"1/3/0/f",         ConsoleTools,  Gtk2System64, true },
    {"1/3/0/f",         GuiTools,      Gtk2System64, false},
    {"1/0/0/f",         AllComponents, Gtk2System64, false}, // no component: never
    {"1/2/0/f",         0,             Gtk2System64, false},
    {"1/7/100000000/f", AllComponents, Gtk2System64, false}, // a bit above the 32 we know
    {"1/7/10000000a/f", AllComponents, Gtk2System64, false},
};

TEST(EntryName, SelectedByAnyComponentAndAllPlatformBits)
{
    for (const SelectionCase& c : SelectionCases)
    {
        EXPECT_EQ(c.selected,
                  IsEntrySelected(SplitEntryName(c.name), c.componentMask, c.platformFlags))
            << "name " << c.name << ", components " << c.componentMask << ", platform "
            << c.platformFlags;
    }
}

TEST(TargetDirs, FiveDirectoriesByIndex)
{
    const wxArrayString dirs = MakeTargetDirs("/usr/lib/varnox");
    ASSERT_EQ(5u, dirs.size());
    EXPECT_EQ("", dirs[0]);
    EXPECT_EQ("/usr/lib/varnox", dirs[1]);
    EXPECT_EQ("/usr/lib/varnox/de", dirs[2]);
    EXPECT_EQ("/usr/lib/varnox/en", dirs[3]);
    EXPECT_EQ("/usr/lib/varnox/build", dirs[4]);
}

} // namespace
