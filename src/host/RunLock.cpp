// The installation's lock: one run at a time works on it. Taken with flock, so the kernel drops
// it with the last descriptor, also when a run is killed.
#include "host/RunLock.h"

#include "host/SystemPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr mode_t LockFileMode = 0644;

// A flock the kernel lists: "1: FLOCK  ADVISORY  WRITE 4711 fe:01:1234 0 EOF" (a waiter's line
// has "->" and no holder).
struct ListedFlock
{
    pid_t pid;
    dev_t device;
    ino_t inode;
};

std::vector<ListedFlock> ListedFlocks()
{
    std::vector<ListedFlock> flocks;
    FILE* locks = fopen(KernelLocksPath, "re");
    if (!locks)
    {
        return flocks;
    }
    char line[256];
    while (fgets(line, sizeof line, locks))
    {
        char kind[16];
        long pid              = 0;
        unsigned int devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &devMajor, &devMinor,
                   &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && pid > 0)
        {
            flocks.push_back({static_cast<pid_t>(pid), makedev(devMajor, devMinor), inode});
        }
    }
    fclose(locks);
    return flocks;
}

// The process that holds the flock on the file open at fd, with the id this process's namespace
// sees; 0 when the kernel lists none. Nothing is written into the file, so taking the lock never
// changes it. On stacked overlays the list names the device of a lower layer: then the inode
// alone, when one flock alone has it, tells the file.
pid_t FlockHolder(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
    {
        return 0;
    }
    const std::vector<ListedFlock> flocks = ListedFlocks();
    pid_t byInode                         = 0;
    int inodeMatches                      = 0;
    for (const ListedFlock& flock : flocks)
    {
        if (flock.inode != info.st_ino)
        {
            continue;
        }
        if (flock.device == info.st_dev)
        {
            return flock.pid;
        }
        byInode = flock.pid;
        ++inodeMatches;
    }
    return inodeMatches == 1 ? byInode : 0;
}

// Root's file or the caller's own: no one else's flock may hold a run up.
bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// The lock file at path, never through a link nor waiting on a FIFO; made (0644) when create.
// One that may not be created over (another user's in a sticky directory) is still opened,
// unless createFlags asks for a new file.
int OpenLockFile(const std::string& path, bool create, int createFlags = 0)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd          = create ? open(path.c_str(), flags | O_CREAT | createFlags, LockFileMode) : -1;
    if (fd < 0 && createFlags == 0)
    {
        fd = open(path.c_str(), flags);
    }
    return fd;
}

} // namespace

// Never following a link at path: /run/lock is open to every user. Opened for reading only,
// which is all flock needs: the file is never written, and on an overlay never copied up. Only a
// file of root's (or of the caller's own) is the installation's lock: anyone may make a file there
// and hold a flock on it for as long as they like, so root replaces another user's file by its
// own, and a run that is not root takes no other user's.
RunLock::RunLock(const std::string& path, bool mayCreate)
{
    fd = OpenLockFile(path, mayCreate);
    struct stat info;
    if (fd >= 0 && mayCreate && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        !TrustedOwner(info.st_uid))
    {
        close(fd);
        fd = unlink(path.c_str()) == 0 ? OpenLockFile(path, true, O_EXCL) : -1;
    }
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !TrustedOwner(info.st_uid))
    {
        error = path + ": " +
                (fd < 0                   ? strerror(errno)
                 : !S_ISREG(info.st_mode) ? "not a regular file"
                                          : "another user's file");
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
        state = LockState::Held;
        return;
    }
    if (errno == EWOULDBLOCK)
    {
        state  = LockState::Busy;
        holder = FlockHolder(fd);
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
