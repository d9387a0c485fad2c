// The bytes a preview's shielded child hands back to the parent that writes its report.
#pragma once

#include <string>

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
