// The host's side of noting changes: what it tells, in the words its notes take.
#include "host/ChangeNotes.h"

#include "host/EntryState.h"

#include <sys/stat.h>

ChangeNotes* ActiveNotes = nullptr;

void NoteChange(const ChangeNote& change)
{
    if (ActiveNotes)
    {
        ActiveNotes->Note(change);
    }
}

bool Noting(const std::string& path)
{
    return ActiveNotes && ActiveNotes->Notes(path);
}

std::string KindNotedAt(const std::string& path)
{
    return Noting(path) ? EntryKindAt(path) : std::string();
}

void NoteEntry(const std::string& path, const std::string& action)
{
    if (!Noting(path))
    {
        return;
    }
    const ChangeNote change = EntryAt(path, action);
    if (!change.kind.empty())
    {
        ActiveNotes->Note(change);
    }
}

void NoteKeptDirectory(const std::string& path)
{
    if (!Noting(path))
    {
        return;
    }
    const ChangeNote change = EntryAt(path, "kept");
    if (change.kind == "directory")
    {
        ActiveNotes->Note(change);
    }
}

void NoteLogFile(const std::string& path)
{
    if (!Noting(path))
    {
        return;
    }
    ChangeNote change = EntryAt(path, "created");
    if (change.kind == "file")
    {
        change.size.reset();
        change.sha256.clear();
        ActiveNotes->Note(change);
    }
}

void NoteRemoved(const std::string& path, const std::string& kind)
{
    struct stat info;
    if (kind.empty() || !Noting(path) || lstat(path.c_str(), &info) == 0)
    {
        return;
    }
    ChangeNote change;
    change.kind   = kind;
    change.action = "removed";
    change.path   = path;
    ActiveNotes->Note(change);
}

void NoteCommandRun(const std::string& commandLine, int status)
{
    if (!ActiveNotes)
    {
        return;
    }
    ChangeNote change;
    change.kind    = "command";
    change.action  = "ran";
    change.command = commandLine;
    change.status  = status;
    ActiveNotes->Note(change);
}
