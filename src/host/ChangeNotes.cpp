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

NoteKind KindNotedAt(const std::string& path)
{
    return Noting(path) ? EntryKindAt(path) : NoteKind::None;
}

void NoteEntry(const std::string& path, NoteAction action)
{
    if (!Noting(path))
    {
        return;
    }
    const ChangeNote change = EntryAt(path, action);
    if (change.kind != NoteKind::None)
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
    const ChangeNote change = EntryAt(path, NoteAction::Kept);
    if (change.kind == NoteKind::Directory)
    {
        ActiveNotes->Note(change);
    }
}

void NoteKeptEntries(const std::string& path)
{
    if (!Noting(path))
    {
        return;
    }
    ChangeNote change;
    change.action = NoteAction::KeptBelow;
    change.path   = path;
    ActiveNotes->Note(change);
}

void NoteLogFile(const std::string& path)
{
    if (!Noting(path))
    {
        return;
    }
    ChangeNote change = EntryAt(path, NoteAction::Created);
    if (change.kind == NoteKind::File)
    {
        change.size.reset();
        change.sha256.clear();
        ActiveNotes->Note(change);
    }
}

void NoteRemoved(const std::string& path, NoteKind kind)
{
    struct stat info;
    if (kind == NoteKind::None || !Noting(path) || lstat(path.c_str(), &info) == 0)
    {
        return;
    }
    ChangeNote change;
    change.kind   = kind;
    change.action = NoteAction::Removed;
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
    change.kind    = NoteKind::Command;
    change.action  = NoteAction::Ran;
    change.command = commandLine;
    change.status  = status;
    ActiveNotes->Note(change);
}
