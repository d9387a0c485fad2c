// Line edits of inittab: which line goes or comes, line endings and encodings, and a safe write.
#include "host/TextFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

namespace
{

// Checks line edits of an inittab on scratch files and compares the results byte for byte. Two
// tables hold a file's content before and after an edit: one feeds InsertLineBeforeMatch with
// Anchor and Entry, the other RemoveFirstMatchingLine with EntryPattern. The remaining tests cover
// what the tables cannot show, namely permission bits, leftover temporary files, paths that cannot
// be opened and a write that breaks off. Each test, and each table row, works in a TestTree of its
// own, so no result depends on an earlier one.
constexpr const char* Anchor       = "^# [Ee]nd of .*$";
// The set takes a run of digits and S, so cp:2345:wait and cp:S:wait both match. The ^ and the
// colon after cp keep out #cp: and cpx:, and the literal wait keeps out once and respawn.
constexpr const char* EntryPattern = "^cp:[0-9S]*:wait.*$";
// Carries no line ending, since the edit supplies it, and matches EntryPattern, so an inserted
// entry can be found again and removed.
constexpr const char* Entry        = "cp:0123456S:wait:/etc/init.d/varnox";

struct EditCase
{
    // Printed when a check fails, as the loop over the rows would otherwise not tell which one it
    // was.
    const char* what;
    std::string before;
    std::string after;
};

// Anchor needs exactly one blank after # and another after "of", so "#  End of x" and "# End of"
// do not match and the entry goes last. The new line ends in a bare line feed even among CRLF
// lines, and an unended last line gets one first: "a\r\nb" becomes "a\r\nb\n" plus the entry.
const EditCase InsertCases[] = {
    {"before the anchor",                              "id:2:initdefault:\n# End of /etc/inittab\n",
     "id:2:initdefault:\ncp:0123456S:wait:/etc/init.d/varnox\n# End of /etc/inittab\n"                                                                      },
    {"before the first of two anchors",                "a\n# end of file\n# End of it\n",
     "a\ncp:0123456S:wait:/etc/init.d/varnox\n# end of file\n# End of it\n"                                                                                 },
    {"no anchor: last line",                           "a\nb\n",                                     "a\nb\ncp:0123456S:wait:/etc/init.d/varnox\n"          },
    {"upper-case comment is no anchor",                "a\n# END OF /etc/inittab\n",
     "a\n# END OF /etc/inittab\ncp:0123456S:wait:/etc/init.d/varnox\n"                                                                                      },
    {"two blanks, bare 'End of' are no anchors",       "#  End of x\n# End of\n",
     "#  End of x\n# End of\ncp:0123456S:wait:/etc/init.d/varnox\n"                                                                                         },
    {"CRLF lines keep their endings",                  "a\r\n# End of /etc/inittab\r\n",
     "a\r\ncp:0123456S:wait:/etc/init.d/varnox\n# End of /etc/inittab\r\n"                                                                                  },
    {"no final line feed: entry on a line of its own", "a\nb",
     "a\nb\ncp:0123456S:wait:/etc/init.d/varnox\n"                                                                                                          },
    {"no final line feed on a CRLF file",              "a\r\nb",
     "a\r\nb\ncp:0123456S:wait:/etc/init.d/varnox\n"                                                                                                        },
    {"anchor without final line feed",                 "a\n# End of inittab",
     "a\ncp:0123456S:wait:/etc/init.d/varnox\n# End of inittab"                                                                                             },
    {"Latin-1 comes back as UTF-8",                    "# Ger\xe4t\n",
     "# Ger\xc3\xa4t\ncp:0123456S:wait:/etc/init.d/varnox\n"                                                                                                },
    {"UTF-8 stays",                                    "# Ger\xc3\xa4t\n",                           "# Ger\xc3\xa4t\ncp:0123456S:wait:/etc/init.d/varnox\n"},
    {"empty file",                                     "",                                           "cp:0123456S:wait:/etc/init.d/varnox\n"                },
};

TEST(InsertLineBeforeMatch, PutsTheEntryBeforeTheAnchorOrOnALastLineOfItsOwn)
{
    for (const EditCase& c : InsertCases)
    {
        TestTree tree;
        const std::string path = tree.Write("inittab", c.before);
        // The result is true with or without an anchor, so it does not tell where the entry
        // landed; only the bytes do.
        EXPECT_TRUE(InsertLineBeforeMatch(path, Anchor, Entry)) << c.what;
        EXPECT_EQ(c.after, ReadBytes(path)) << c.what;
    }
}

// A removed line takes its own ending along and the others keep theirs: "a\ncp:S:wait:/x" becomes
// "a\n", while "a\ncp:2:wait:/x\nb" becomes "a\nb", still without a final line feed.
const EditCase RemoveCases[] = {
    {"only the first of two entries",        "a\ncp:2345:wait:/x\nb\ncp:0123456S:wait:/y\n",
     "a\nb\ncp:0123456S:wait:/y\n"                                                                                                         },
    {"comments and longer identifiers stay",
     "#cp:0123456S:wait:/x\ncpx:0123456S:wait:/x\ncp:0123456S:wait:/etc/init.d/varnox\n",    "#cp:0123456S:wait:/x\ncpx:0123456S:wait:/x\n"},
    {"other actions stay",                   "cp:2:once:/x\ncp:2:respawn:/x\n",              "cp:2:once:/x\ncp:2:respawn:/x\n"             },
    {"nothing matches: same bytes",          "id:2:initdefault:\n# End of /etc/inittab\n",
     "id:2:initdefault:\n# End of /etc/inittab\n"                                                                                          },
    {"CRLF and LF lines keep their endings", "a\r\ncp:2:wait:/x\r\nb\nc\r\n",                "a\r\nb\nc\r\n"                               },
    {"missing final line feed kept",         "a\ncp:2:wait:/x\nb",                           "a\nb"                                        },
    {"last line removed",                    "a\ncp:S:wait:/x",                              "a\n"                                         },
    {"Latin-1 comes back as UTF-8",          "# \xe4\ncp:2:wait:/x\n",                       "# \xc3\xa4\n"                                },
};

TEST(RemoveFirstMatchingLine, DropsOnlyTheFirstEntryAndKeepsEveryOtherLine)
{
    for (const EditCase& c : RemoveCases)
    {
        TestTree tree;
        const std::string path = tree.Write("inittab", c.before);
        RemoveFirstMatchingLine(path, EntryPattern);
        EXPECT_EQ(c.after, ReadBytes(path)) << c.what;
    }
}

TEST(InittabEdits, KeepThePermissionBitsAndLeaveNoTemporaryFile)
{
    TestTree tree;
    // Mode 0604 differs from the helper's default of 0644, so a replacement file that merely got
    // the usual bits would show.
    const std::string path = tree.Write("etc/inittab", "a\n# End of /etc/inittab\n", 0604);
    InsertLineBeforeMatch(path, Anchor, Entry);
    EXPECT_EQ(0604u, ModeBits(path));
    // Finds the entry inserted above, so the mode is checked after a second real change and not
    // after an idle call.
    RemoveFirstMatchingLine(path, EntryPattern);
    EXPECT_EQ(0604u, ModeBits(path));
    wxArrayString files;
    // Without wxDIR_HIDDEN a leftover whose name starts with a dot would go uncounted. The one
    // file expected is inittab itself.
    wxDir::GetAllFiles(tree.Path("etc"), &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(1u, files.size());
}

TEST(InsertLineBeforeMatch, FailsOnlyWhenTheFileCannotBeOpened)
{
    TestTree tree;
    EXPECT_FALSE(InsertLineBeforeMatch(tree.Path("missing"), Anchor, Entry));
    EXPECT_FALSE(EntryExists(tree.Path("missing")));
    // A directory exists under its name but cannot be opened as a text file, so existence alone is
    // not enough.
    tree.MakeDirs("dir");
    EXPECT_FALSE(InsertLineBeforeMatch(tree.Path("dir"), Anchor, Entry));
}

// A write that runs out of space must leave the old file as it was, and no temporary file.
TEST(ReplaceTextFile, LeavesTheOriginalUntouchedWhenAWriteFails)
{
    TestTree tree;
    // 18 + 200 + 1 = 219 bytes, well above the 64 that WithSmallFileLimit allows, so writing the
    // whole text has to break off.
    const std::string original = "id:2:initdefault:\n" + std::string(200, '#') + "\n";
    const std::string path     = tree.Write("etc/inittab", original);
    wxTextFile file;
    ASSERT_TRUE(OpenTextLines(path, file));
    // Changes only the lines in memory; the file on disk keeps the original text until
    // ReplaceTextFile runs.
    file.AddLine("cp:0123456S:wait:/etc/init.d/varnox");

    // Only the replacement runs under the limit. The checks wait until it is lifted, so it cannot
    // cut off their own output.
    const bool replaced = WithSmallFileLimit([&] { return ReplaceTextFile(path, file); });

    EXPECT_FALSE(replaced);
    EXPECT_EQ(original, ReadBytes(path));
    wxArrayString files;
    wxDir::GetAllFiles(tree.Path("etc"), &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(1u, files.size()) << "temporary file left behind";
}

TEST(ReplaceTextFile, FailsForAMissingFileWithoutCreatingIt)
{
    TestTree tree;
    wxTextFile file;
    file.AddLine("x");
    EXPECT_FALSE(ReplaceTextFile(tree.Path("missing"), file));
    EXPECT_FALSE(EntryExists(tree.Path("missing")));
    EXPECT_FALSE(ReplaceTextFile(tree.Path("no-dir/inittab"), file));
}

} // namespace
