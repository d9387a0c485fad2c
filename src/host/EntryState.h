// What stands at a path now, told as a change would note it.
#pragma once

#include "host/ChangeNotes.h"

#include <string>

// What is at path now, as a change of kind File (size, digest, mode, owner), Directory (mode,
// owner) or Link (target), with action; kind is None when nothing is there. A link is never
// followed.
ChangeNote EntryAt(const std::string& path, NoteAction action);

// File, Directory or Link for what is at path; None when nothing is there.
NoteKind EntryKindAt(const std::string& path);
