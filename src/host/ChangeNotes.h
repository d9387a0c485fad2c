// How the host tells whoever keeps note of a run's changes (the install record) what it changed:
// one change at a time, as it happens. The host declares this; it never asks its notes anything
// else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a change is about. Edited: a file of the system the run changed in place; Backup: a file
// moved between its place and the backup area; None: nothing (nothing stands at a path).
enum class NoteKind
{
    None,
    File,
    Directory,
    Link,
    Edited,
    Backup,
    Command,
};

// What happened to it. Kept and KeptBelow are never written: Kept is a directory this run leaves
// standing, KeptBelow what stands at a path and below it, which this run leaves as the earlier
// installation made it (another kernel's build); the notes decide what of it to tell.
enum class NoteAction
{
    None,
    Created,
    Replaced,
    Built,
    Edited,
    Removed,
    MovedToBackup,
    Restored,
    Ran,
    Kept,
    KeptBelow,
};

// One change to the machine; the fields a kind does not use stay empty.
struct ChangeNote
{
    NoteKind kind     = NoteKind::None;
    NoteAction action = NoteAction::None;
    std::string path;
    std::optional<std::int64_t> size;
    std::string sha256, mode, target, backup, command, by;
    std::optional<int> uid, gid, status;
};

// Whoever keeps note of the running installation's changes.
class ChangeNotes
{
public:
    virtual ~ChangeNotes() = default;
    // True when a change at path is noted: not for the notes' own file.
    virtual bool Notes(const std::string& path) const = 0;
    // Takes one change; one with action Kept or KeptBelow the notes may tell or not.
    virtual void Note(const ChangeNote& change) = 0;
};

// The notes of the running installation; null when the run keeps none (an uninstall, a test).
extern ChangeNotes* ActiveNotes;

// For the host's functions that change the machine. Each does nothing without active notes.

// Notes change, if notes are kept.
void NoteChange(const ChangeNote& change);
// True when notes are kept and a change at path is noted.
bool Noting(const std::string& path);
// File, Directory or Link for what is at path; None when nothing is there or it is not noted.
NoteKind KindNotedAt(const std::string& path);
// Notes what is at path now with action, see EntryAt.
void NoteEntry(const std::string& path, NoteAction action);
// Notes the directory at path as kept by this run (a re-install's removal step leaves the
// installation directory), so that the notes can name every entry of the installation.
void NoteKeptDirectory(const std::string& path);
// Notes what stands at path and below it as kept as the earlier installation left it: a
// re-install keeps it for now (another kernel's build), so that the notes can name it again as
// the earlier installation's did, and a verification still finds what changed since.
void NoteKeptEntries(const std::string& path);
// Notes the file at path as created, without its size and digest: others write to it later.
void NoteLogFile(const std::string& path);
// Notes that the entry of kind at path was removed, if it is gone; nothing when kind is None.
void NoteRemoved(const std::string& path, NoteKind kind);
// Notes a command that ran and the status it ended with.
void NoteCommandRun(const std::string& commandLine, int status);
