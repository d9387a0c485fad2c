// The only places where the copy changes the file system: target directories and entry files.
#pragma once

#include <string>

// Creates path with all missing parents, each new directory with mode 0777 less the umask.
// Best effort: a directory that cannot be made shows when its first file cannot be created.
void MakeDirectories(const std::string& path);

// Opens path for writing from its start: a new file gets mode less the umask, an existing one is
// emptied and keeps its own permissions. Returns the descriptor, -1 with errno set on failure.
int CreateEntryFile(const std::string& path, unsigned mode);
