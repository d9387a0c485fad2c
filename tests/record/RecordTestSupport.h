// What the record's unit tests share: a header, changes told in the record's own words, and a
// tree with a place for the record.
#pragma once

#include "record/RecordLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

constexpr const char* AbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

inline RecordHeader SampleHeader()
{
    return {
        "1.0.0-g12345678",
        "VarnoX ISDN",
        "4.15.0",
        "x86_64",
        {"-q",     "-c"     },
        1797433200,
        "0f4c5e1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b",
        nullptr,
        {"driver", "console"}
    };
}

inline ChangeNote Change(const std::string& kind, const std::string& action,
                         const std::string& path)
{
    ChangeNote change;
    change.kind   = KindOfWord(kind);
    change.action = ActionOfWord(action);
    change.path   = path;
    return change;
}

inline ChangeNote Moved(const std::string& path, const std::string& backup)
{
    ChangeNote change = Change("backup", "moved-to-backup", path);
    change.backup     = backup;
    return change;
}

inline ChangeNote Restored(const std::string& path, const std::string& backup)
{
    ChangeNote change = Change("backup", "restored", path);
    change.backup     = backup;
    return change;
}

inline ChangeNote Command(const std::string& commandLine, int status)
{
    ChangeNote change = Change("command", "ran", "");
    change.command    = commandLine;
    change.status     = status;
    return change;
}

// An entry created, or edited for NoteKind::Edited, by the command by.
inline ChangeNote Entry(NoteKind kind, const std::string& path, const std::string& by = "")
{
    ChangeNote change;
    change.kind   = kind;
    change.action = kind == NoteKind::Edited ? NoteAction::Edited : NoteAction::Created;
    change.path   = path;
    change.by     = by;
    return change;
}

// A test tree with the installation directory's record path in it.
class RecordPlace : public ::testing::Test
{
protected:
    std::string RecordPath() const
    {
        return tree.Path("install/install-record.jsonl");
    }

    TestTree tree;
    TestLog log;
};

} // namespace
