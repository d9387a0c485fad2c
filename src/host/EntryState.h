// What stands at a path now, told as a change would note it.
#pragma once

#include "host/ChangeNotes.h"

#include <string>

// What is at path now, as a change of kind "file" (size, digest, mode, owner), "directory"
// (mode, owner) or "link" (target), with action; kind is empty when nothing is there. A link is
// never followed.
ChangeNote EntryAt(const std::string& path, const std::string& action);

// "file", "directory" or "link" for what is at path; empty when nothing is there.
std::string EntryKindAt(const std::string& path);
