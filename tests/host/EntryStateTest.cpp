// What stands at a path, as a change notes it.
#include "host/EntryState.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(EntryAt, TellsFilesDirectoriesAndLinksApart)
{
    TestTree tree;
    const std::string file     = tree.Write("file", "abc", 0640);
    const ChangeNote described = EntryAt(file, NoteAction::Created);
    EXPECT_EQ(NoteKind::File, described.kind);
    EXPECT_EQ(NoteAction::Created, described.action);
    EXPECT_EQ(3, described.size);
    EXPECT_EQ(AbcDigest, described.sha256);
    EXPECT_EQ("0640", described.mode);
    EXPECT_EQ(static_cast<int>(getuid()), described.uid);

    chmod(tree.MakeDirs("dir").c_str(), 0750);
    EXPECT_EQ(NoteKind::Directory, EntryAt(tree.Path("dir"), NoteAction::Created).kind);
    EXPECT_EQ("0750", EntryAt(tree.Path("dir"), NoteAction::Created).mode);
    EXPECT_EQ("../file", EntryAt(tree.Link("../file", "link"), NoteAction::Created).target);
    EXPECT_EQ(NoteKind::None, EntryAt(tree.Path("missing"), NoteAction::Created).kind);
}

} // namespace
