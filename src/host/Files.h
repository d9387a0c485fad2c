// Every change the installer makes to the file system outside setup.log goes through the
// functions here and in TextFiles.h; links are never followed. While an installation keeps its
// record, each function notes there what it changed (host/ChangeNotes.h).
#pragma once

#include "host/Log.h"

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// True when path names an entry of any kind, a dangling symbolic link included.
bool EntryExists(const wxString& path);

// True when path cannot be looked at for lack of rights (a directory on the way denies search).
bool EntryDenied(const wxString& path);

// Deletes whatever entry is named path, a dangling symbolic link included; failures are ignored.
void RemoveIfExists(const wxString& path);

// RemoveIfExists without a note in the record, for the functions that note what replaces it.
void RemoveUnnoted(const wxString& path);

// Removes the directory dir with everything below it; links inside are deleted, never followed.
// A dir that is itself a symbolic link goes as the link, and the log says so. Failures are
// ignored, so what cannot be deleted stays.
void RemoveTree(const wxString& dir, Log& log);

// Deletes link when it is a symbolic link whose (absolute) target lies inside dir; anything
// else at that name stays.
void RemoveLinkInto(const wxString& link, const wxString& dir);

// Moves the entry from to the name to, replacing a file there; a symbolic link is moved as the
// link, also where a rename is impossible. False when nothing was moved. Not noted: its callers
// note the move as what it is for.
bool MoveEntry(const wxString& from, const wxString& to);

// Copies source to target when source exists, replacing what is at target (a link is not
// followed). False when the copy failed; nothing is left at target then.
bool CopyIfExists(const wxString& source, const wxString& target);

// Plain files by path, each with the SHA-256 it was written with.
using WrittenDigests = std::map<std::string, std::string>;

// Moves the plain, non-hidden files of sourceDir matching pattern into backupDir, which is
// made only when something matched; a symbolic link is moved as the link. A file of one of
// ownNames, the names the installer itself writes there, that is one of earlierFiles (the
// earlier installation's own files, as its record has them), unchanged since, is removed
// instead; earlierFiles is trusted for no other name.
void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern,
                  const std::vector<wxString>& ownNames, const WrittenDigests& earlierFiles);

// Moves the non-hidden files of backupDir matching pattern back into systemDir.
void RestoreBackup(const wxString& backupDir, const wxString& systemDir, const wxString& pattern);

// Sets the process's file mode creation mask to 022, whatever the caller's was: under an
// operator's umask 000 every directory and file the run makes (and its children make: make,
// dkms) would be writable by everyone. Explicit modes (0755 scripts) stay as given.
void UseOwnCreationMask();

// The pending files (.setup-PID-N) directly in dir whose process is gone: the remains of a copy
// that was killed. Only plain files, and as root only root's; sorted.
std::vector<std::string> StaleTemporaries(const std::string& dir);

// Removes the stale temporaries of every one of dirs ("" is the working directory), each
// logged.
void RemoveStaleTemporaries(const std::vector<std::string>& dirs, Log& log);

// Makes the directory path (mode 0777 before the umask), its parent must exist; false when it
// cannot be made, also when it exists already.
bool MakeDir(const wxString& path);

// Makes the directory path with all missing parents, each new one with mode 0777 before the
// umask. Best effort: a directory that cannot be made shows when its first file cannot be created.
void MakeDirectories(const wxString& path);

// True when path is a directory itself, not a link to one.
bool IsRealDirectory(const wxString& path);

// Removes the directory path if it is empty; anything else stays.
void RemoveEmptyDirectory(const wxString& path);

// The functions below up to DescribeOpenFile call nothing of wxWidgets, so that the payload
// copy's worker threads may use them.

// Writes all size bytes of data to fd at its offset, going on after an interrupted or short
// write; false on a write error or a full disk.
bool WriteAll(int fd, const void* data, std::size_t size);

// A payload file while it is written: a new file under a temporary name in the directory of the
// path it is for, which it replaces only once complete. Whatever stands at that path (a file
// in use, a link, a file with other permissions or owner) is never opened nor written through.
struct PendingFile
{
    int Fd = -1; // closed on exec
    std::string TemporaryPath;
};

// Makes the pending file for path, created exclusively with mode before the umask and, when run
// as root, owned by root. False with errno set when it cannot be made, also when a directory
// stands at path.
bool CreatePendingFile(const std::string& path, unsigned mode, PendingFile& file);

// Closes the file. False with errno set when that fails (the last blocks of a file may only fail
// on closing); the file is removed then.
bool ClosePendingFile(PendingFile& file);

// Renames the closed file over path, replacing what stands there. False with errno set when
// that fails; the file is removed then.
bool PlacePendingFile(PendingFile& file, const std::string& path);

// Closes the file and removes it; errno stays as it was.
void DiscardPendingFile(PendingFile& file);

// Sets the access and modification time of the file open as fd; the outcome is ignored.
void SetFileTime(int fd, std::time_t time);

// What a worker wrote into a pending file: its size, the SHA-256 of the bytes
// written, its permission bits and owner.
struct WrittenFile
{
    std::int64_t Size = 0;
    std::string Sha256;
    unsigned Mode = 0;
    int Uid       = -1;
    int Gid       = -1;
};

// Fills the size, mode and owner of written from the file open as fd.
void DescribeOpenFile(int fd, WrittenFile& written);

// Notes in the record a file the payload copy wrote at path; replaced when something was there.
void NoteWrittenFile(const std::string& path, bool replaced, const WrittenFile& written);

// Makes a symbolic link at link pointing to target; the outcome is ignored: an existing name
// stays, a missing directory makes nothing.
void MakeLink(const wxString& target, const wxString& link);

// Sets the permission bits of path; the outcome is not checked. Not noted: the callers note the
// file they made.
void SetMode(const wxString& path, int mode);

// Notes in the record the plain files directly in dir matching pattern as files a command built.
void NoteBuiltFiles(const wxString& dir, const wxString& pattern);
// Keeps in the record what the earlier installation recorded at path and below, where it is
// still there: a re-install keeps it for now (see NoteKeptEntries).
void KeepRecorded(const wxString& path);

// Removes the entries of created (what the run created and did not remove since, as its record
// has them), wherever they are, the deepest first; a directory only when it is empty. Logs only
// what could not be removed.
void RemoveCreatedEntries(std::vector<std::string> created, Log& log);
