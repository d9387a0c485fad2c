// The run's report file, written whole or not at all, and the bytes a preview's shielded child
// hands back to the parent that writes it.
#pragma once

#include <wx/string.h>

#include <string>

// Writes bytes as the file path (mode 0644): through a temporary file in the same directory,
// synced and renamed over path, so a reader never sees half a report and a link at path is
// replaced, never written through. False with path untouched when any step fails.
bool ReplaceFileAtomically(const wxString& path, const std::string& bytes);

// An anonymous in-memory file made before a fork: what the child writes into it, from any mount
// namespace, the parent reads back once the child is gone.
class HandOver
{
public:
    HandOver();
    ~HandOver();

    // Replaces what the handover holds; false when it cannot.
    bool Put(const std::string& bytes);
    // What was put last; empty when nothing was or the handover could not be made.
    std::string Take() const;

private:
    int fd;

    HandOver(const HandOver&)            = delete;
    HandOver& operator=(const HandOver&) = delete;
};
