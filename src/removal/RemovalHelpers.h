// Deleting and moving file-system entries without ever following a symbolic link.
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

// Moves the non-hidden files of backupDir matching pattern back into systemDir.
void RestoreBackup(const wxString& backupDir, const wxString& systemDir, const wxString& pattern);
