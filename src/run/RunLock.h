// The installation's lock: one run at a time works on it. Taken with flock, so the kernel drops
// it with the last descriptor, also when a run is killed.
#pragma once

#include <string>
#include <sys/types.h>

enum class LockState
{
    Held,        // this run holds it until the object goes
    Busy,        // another run holds it
    Unavailable, // no lock could be taken (no lock directory, a file that is not root's to open)
};

class RunLock
{
public:
    // Tries once, without waiting for a holder, to lock the file at path. When mayCreate (root),
    // first makes its directory root's alone (0700) and the file root's (0600): whatever else
    // stands at either place is moved aside, never written through nor removed.
    RunLock(const std::string& path, bool mayCreate);
    ~RunLock();

    LockState State() const
    {
        return state;
    }
    // When Busy: the holder's process id, as the kernel's lock list gives it; 0 when unknown.
    pid_t Holder() const
    {
        return holder;
    }
    // Why the lock is unavailable, for the log.
    const std::string& Error() const
    {
        return error;
    }

private:
    int fd          = -1;
    LockState state = LockState::Unavailable;
    pid_t holder    = 0;
    std::string error;

    // One try at the lock: fd, state, holder and error as it went.
    void TryLock(const std::string& path, bool mayCreate);

    RunLock(const RunLock&)            = delete;
    RunLock& operator=(const RunLock&) = delete;
};

// The lock file in the first of dirs that is a directory; empty when none is.
std::string RunLockPathIn(const char* const* dirs, std::size_t count, const char* name);

// The installation's lock file (RunLockParents, RunLockDirName, RunLockName); empty without a
// parent directory.
std::string InstallationLockPath();
