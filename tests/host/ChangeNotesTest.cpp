// What the host tells its notes: each change to the machine once, as what it is, and nothing
// without notes or about the notes' own file.
#include "host/ChangeNotes.h"

#include "ChangeCollector.h"
#include "host/Commands.h"
#include "host/Files.h"
#include "host/Sha256.h"
#include "host/TextFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

const char* Word(NoteKind kind)
{
    switch (kind)
    {
    case NoteKind::File:
        return "file";
    case NoteKind::Directory:
        return "directory";
    case NoteKind::Link:
        return "link";
    case NoteKind::Edited:
        return "edited";
    case NoteKind::Backup:
        return "backup";
    case NoteKind::Command:
        return "command";
    case NoteKind::None:
        break;
    }
    return "none";
}

const char* Word(NoteAction action)
{
    switch (action)
    {
    case NoteAction::Created:
        return "created";
    case NoteAction::Replaced:
        return "replaced";
    case NoteAction::Built:
        return "built";
    case NoteAction::Edited:
        return "edited";
    case NoteAction::Removed:
        return "removed";
    case NoteAction::MovedToBackup:
        return "moved";
    case NoteAction::Restored:
        return "restored";
    case NoteAction::Ran:
        return "ran";
    case NoteAction::Kept:
        return "kept";
    case NoteAction::KeptBelow:
        return "kept-below";
    case NoteAction::None:
        break;
    }
    return "none";
}

// The last note about path.
ChangeNote LastAbout(const std::vector<ChangeNote>& notes, const std::string& path)
{
    for (auto note = notes.rbegin(); note != notes.rend(); ++note)
    {
        if (note->path == path)
        {
            return *note;
        }
    }
    return ChangeNote();
}

TEST(ChangeNotes, EachChangeIsToldOnceAsWhatItIs)
{
    TestTree tree;
    TestLog log;
    tree.Write("source", "abc");
    tree.Write("old", "old");
    tree.Write("edit", "first\n# end of list\n");
    ChangeCollector notes(tree.root);
    MakeDirectories(tree.Path("a/b"));
    MakeLink("../source", tree.Path("a/link"));
    CopyIfExists(tree.Path("source"), tree.Path("a/copy"));
    CopyIfExists(tree.Path("source"), tree.Path("old"));
    WriteFileBytes(tree.Path("a/b/bytes"), "bytes");
    WriteTextLines(tree.Path("a/copy"), wxArrayString(1, "line"), 0755);
    InsertLineBeforeMatch(tree.Path("edit"), "^# end", "added");
    RemoveFirstMatchingLine(tree.Path("edit"), "^nothing matches$");
    RemoveIfExists(tree.Path("missing"));
    RemoveTree(tree.Path("a/b"), log);
    RunCommand("true", log);
    EXPECT_EQ(
        (std::vector<std::string>{
            "directory created a", "directory kept a", "directory created a/b",
            "directory kept a/b", "link created a/link", "file created a/copy", "file replaced old",
            "file created a/b/bytes", "file replaced a/copy", "edited edited edit",
            "file removed a/b/bytes", "directory removed a/b", "command ran true"}),
        notes.Told());
    EXPECT_EQ("0755", LastAbout(notes.notes, tree.Path("a/copy")).mode);
    EXPECT_EQ(FileSha256(tree.Path("edit")), LastAbout(notes.notes, tree.Path("edit")).sha256);
    EXPECT_EQ("../source", LastAbout(notes.notes, tree.Path("a/link")).target);
}

TEST(ChangeNotes, BackupsAreToldBothWays)
{
    TestTree tree;
    tree.Write("include/capi20.h", "system");
    tree.MakeDirs("install");
    ChangeCollector notes(tree.root);
    MoveToBackup(tree.Path("include"), tree.Path("install/backup"), "capi*.h", {"capi20.h"}, {});
    RestoreBackup(tree.Path("install/backup"), tree.Path("include"), "capi*.h");
    EXPECT_EQ(
        (std::vector<std::string>{"directory kept install", "directory created install/backup",
                                  "directory kept install/backup", "backup moved include/capi20.h",
                                  "backup restored include/capi20.h"}),
        notes.Told());
    const auto moved = std::find_if(notes.notes.begin(), notes.notes.end(),
                                    [](const ChangeNote& note)
                                    { return note.action == NoteAction::MovedToBackup; });
    ASSERT_NE(notes.notes.end(), moved);
    EXPECT_EQ(tree.Path("install/backup/capi20.h"), moved->backup);
    EXPECT_EQ(FileSha256(tree.Path("include/capi20.h")), moved->sha256);
}

TEST(ChangeNotes, TheNotesOwnFileIsNeverTold)
{
    TestTree tree;
    const std::string own = tree.Path("install-record.jsonl");
    ChangeCollector notes(tree.root, own);
    EXPECT_TRUE(Noting(tree.Path("other")));
    EXPECT_FALSE(Noting(own));
    WriteFileBytes(own, "{}\n");
    RemoveIfExists(own);
    EXPECT_TRUE(notes.Told().empty());
}

TEST(ChangeNotes, NothingIsToldWithoutNotes)
{
    ASSERT_EQ(nullptr, ActiveNotes);
    EXPECT_FALSE(Noting("/usr/bin/quorvel"));
    ChangeNote change;
    change.kind   = NoteKind::File;
    change.action = NoteAction::Removed;
    change.path   = "/a";
    NoteChange(change); // goes nowhere, harms nothing
    TestTree tree;
    EXPECT_EQ(NoteKind::None, KindNotedAt(tree.Write("file", "x")));
}

// What a re-install keeps as it stands (another kernel's build) is told as kept, path and all
// below it, once; the notes know what the earlier installation had there.
TEST(ChangeNotes, WhatIsKeptBelowAPathIsToldOnce)
{
    TestTree tree;
    tree.Write("kernels/4.19/tavik.o", "module");
    ChangeCollector notes(tree.root);
    KeepRecorded(tree.Path("kernels/4.19"));
    EXPECT_EQ((std::vector<std::string>{"none kept-below kernels/4.19"}), notes.Told());
}

} // namespace

std::vector<std::string> ChangeCollector::Told() const
{
    std::vector<std::string> told;
    for (const ChangeNote& note : notes)
    {
        std::string path = note.path;
        if (note.kind == NoteKind::Command)
        {
            path = note.command;
        }
        else if (path.compare(0, root.size() + 1, root + "/") == 0)
        {
            path = path.substr(root.size() + 1);
        }
        else
        {
            continue;
        }
        told.push_back(std::string(Word(note.kind)) + " " + Word(note.action) + " " + path);
    }
    return told;
}
