// The installation's lock: one run at a time works on it. Taken with flock, so the kernel drops
// it with the last descriptor, also when a run is killed.
#include "host/RunLock.h"

#include "host/SystemPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t LockFileMode = 0644;
// The holder writes its id just after it locked; a run that comes in between gives it this long.
constexpr int HolderReads          = 50;
constexpr long HolderReadPauseNsec = 2 * 1000 * 1000;

// The process id written in the file; 0 when there is none (yet).
pid_t ReadHolder(int fd)
{
    char text[32]     = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
    {
        return 0;
    }
    char* end        = nullptr;
    const long value = strtol(text, &end, 10);
    return (end != text && *end == '\n' && value > 0) ? static_cast<pid_t>(value) : 0;
}

pid_t WaitForHolder(int fd)
{
    for (int attempt = 0; attempt < HolderReads; ++attempt)
    {
        if (const pid_t holder = ReadHolder(fd))
        {
            return holder;
        }
        const timespec pause{0, HolderReadPauseNsec};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

// Best effort: a holder whose id cannot be written still holds the lock.
void WriteHolder(int fd)
{
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
    {
        const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
        (void)written;
    }
}

} // namespace

// Never following a link at path: /run/lock is open to every user. A file that is not ours to
// create or write (another user's, or only readable) still locks for reading, which is all flock
// needs.
RunLock::RunLock(const std::string& path, bool mayCreate)
{
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    fd              = mayCreate ? open(path.c_str(), O_RDWR | O_CREAT | flags, LockFileMode) : -1;
    const bool writable = fd >= 0;
    if (fd < 0)
    {
        fd = open(path.c_str(), O_RDONLY | flags);
    }
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        error = path + ": " + (fd < 0 ? strerror(errno) : "not a regular file");
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
        state = LockState::Held;
        if (writable)
        {
            WriteHolder(fd);
        }
        return;
    }
    if (errno == EWOULDBLOCK)
    {
        state  = LockState::Busy;
        holder = WaitForHolder(fd);
        return;
    }
    error = path + ": " + strerror(errno);
}

RunLock::~RunLock()
{
    if (fd >= 0)
    {
        close(fd); // drops the lock; the file stays, so no run ever locks a file another removed
    }
}

std::string RunLockPathIn(const char* const* dirs, std::size_t count, const char* name)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        struct stat info;
        if (stat(dirs[i], &info) == 0 && S_ISDIR(info.st_mode))
        {
            return std::string(dirs[i]) + name;
        }
    }
    return std::string();
}

std::string InstallationLockPath()
{
    return RunLockPathIn(RunLockDirs, std::size(RunLockDirs), RunLockName);
}
