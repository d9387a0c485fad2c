// What the record's unit tests share: a header, and changes told in the record's own words.
#pragma once

#include "record/RecordLine.h"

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

} // namespace
