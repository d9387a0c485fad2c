// Every change the installer makes to the file system outside setup.log goes through the
// functions here and in TextFiles.h; links are never followed.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

#include <ctime>
#include <string>

// True when path names an entry of any kind, a dangling symbolic link included.
bool EntryExists(const wxString& path);

// True when path cannot be looked at for lack of rights (a directory on the way denies search).
bool EntryDenied(const wxString& path);

// Deletes whatever entry is named path, a dangling symbolic link included; failures are ignored.
void RemoveIfExists(const wxString& path);

// Removes the directory dir with everything below it; links inside are deleted, never followed.
// A dir that is itself a symbolic link goes as the link, and the log says so. Failures are
// ignored, so what cannot be deleted stays.
void RemoveTree(const wxString& dir, Log& log);

// Deletes link when it is a symbolic link whose (absolute) target lies inside dir; anything
// else at that name stays.
void RemoveLinkInto(const wxString& link, const wxString& dir);

// Moves the entry from to the name to, replacing a file there; a symbolic link is moved as the
// link, also where a rename is impossible. False when nothing was moved.
bool MoveEntry(const wxString& from, const wxString& to);

// Copies source to target when source exists, replacing what is at target (a link is not
// followed). False when the copy failed; nothing is left at target then.
bool CopyIfExists(const wxString& source, const wxString& target);

// Moves the plain, non-hidden files of sourceDir matching pattern into backupDir, which is
// made only when something matched; a symbolic link is moved as the link.
void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern);

// Moves the non-hidden files of backupDir matching pattern back into systemDir.
void RestoreBackup(const wxString& backupDir, const wxString& systemDir, const wxString& pattern);

// Makes the directory path (mode 0777 before the umask), its parent must exist; false when it
// cannot be made, also when it exists already.
bool MakeDir(const wxString& path);

// Makes the directory path with all missing parents, each new one with mode 0777 before the
// umask. Best effort: a directory that cannot be made shows when its first file cannot be created.
void MakeDirectories(const wxString& path);

// Removes the directory path if it is empty; anything else stays.
void RemoveEmptyDirectory(const wxString& path);

// The two functions below call nothing of wxWidgets, so that the payload copy's worker threads
// may use them.

// Opens path for writing from its start: a new file gets mode before the umask, an existing one
// is emptied and keeps its own permissions; unlike elsewhere here, a link at path is followed, as
// the payload copy always did. Returns the descriptor (closed on exec), -1 with errno set on
// failure.
int CreateOrTruncateFile(const std::string& path, unsigned mode);

// Sets the access and modification time of the file open as fd; the outcome is ignored.
void SetFileTime(int fd, std::time_t time);

// Makes a symbolic link at link pointing to target; the outcome is ignored: an existing name
// stays, a missing directory makes nothing.
void MakeLink(const wxString& target, const wxString& link);

// Sets the permission bits of path; the outcome is not checked.
void SetMode(const wxString& path, int mode);
