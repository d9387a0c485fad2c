// Every change the installer makes to the file system outside the payload copy and setup.log
// goes through the functions here and in TextFiles.h; links are never followed.
#pragma once

#include <wx/string.h>

// Deletes whatever entry is named path, a dangling symbolic link included; failures are ignored.
void RemoveIfExists(const wxString& path);

// Removes the directory dir with everything below it; links inside are deleted, never followed.
// Failures are ignored, so what cannot be deleted stays.
void RemoveTree(const wxString& dir);

// Moves the entry from to the name to, replacing a file there; a symbolic link is moved as the
// link, also where a rename is impossible. False when nothing was moved.
bool MoveEntry(const wxString& from, const wxString& to);

// Copies source over target when source exists; the outcome is not checked.
void CopyIfExists(const wxString& source, const wxString& target);

// Moves the plain, non-hidden files of sourceDir matching pattern into backupDir, which is
// made only when something matched; a symbolic link is moved as the link.
void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern);

// Moves the non-hidden files of backupDir matching pattern back into systemDir.
void RestoreBackup(const wxString& backupDir, const wxString& systemDir, const wxString& pattern);

// Makes the directory path (mode 0777 before the umask), its parent must exist; false when it
// cannot be made, also when it exists already.
bool MakeDir(const wxString& path);

// Makes a symbolic link at link pointing to target; the outcome is ignored: an existing name
// stays, a missing directory makes nothing.
void MakeLink(const wxString& target, const wxString& link);

// Sets the permission bits of path; the outcome is not checked.
void SetMode(const wxString& path, int mode);
