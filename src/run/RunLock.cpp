// The installation's lock: one run at a time works on it. Taken with flock, so the kernel drops
// it with the last descriptor, also when a run is killed.
#include "run/RunLock.h"

#include "host/SystemPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace
{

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

constexpr mode_t LockDirMode  = 0700;
constexpr mode_t LockFileMode = 0600;
constexpr int MostRepairs     = 8; // each round moves one foreign entry aside
constexpr unsigned RenameNoReplace = 1; // renameat2's flag, as the kernel defines it

// The path's directory part and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A name beside name that nothing has: where a foreign entry is moved.
std::string AsideName(const std::string& name, int round)
{
    return name + ".aside." + std::to_string(getpid()) + "." + std::to_string(round);
}

bool IsRootsDirectory(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == 0;
}

bool IsRootsFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == 0;
}

// Renames the entry at path aside when it is still the one observed. Should another root have
// put its good directory there meanwhile, what was moved is put back at once (only where nothing
// took the place), and that root's holder finds its file gone from the path and tries again.
void MoveAsideIfStill(const std::string& path, const struct stat& observed, int round)
{
    const std::string aside = AsideName(path, round);
    if (rename(path.c_str(), aside.c_str()) != 0)
    {
        return; // gone already: the caller looks again
    }
    struct stat moved;
    if (lstat(aside.c_str(), &moved) == 0 &&
        (moved.st_dev != observed.st_dev || moved.st_ino != observed.st_ino))
    {
        syscall(SYS_renameat2, AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RenameNoReplace);
    }
}

// The lock directory opened, root's and 0700, made when missing; whatever else stands there (a
// link, a file, another user's directory) is moved aside first. Only root can write its parent,
// so only root can have put anything there. -1 with errno when it cannot be had.
int OpenLockDirectory(const std::string& dir)
{
    for (int round = 0; round < MostRepairs; ++round)
    {
        if (mkdir(dir.c_str(), LockDirMode) != 0 && errno != EEXIST)
        {
            return -1;
        }
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && IsRootsDirectory(info))
        {
            if ((info.st_mode & 07777) != LockDirMode && fchmod(fd, LockDirMode) != 0)
            {
                close(fd);
                return -1;
            }
            return fd;
        }
        if (fd >= 0)
        {
            close(fd);
        }
        if (lstat(dir.c_str(), &info) == 0 && !IsRootsDirectory(info))
        {
            MoveAsideIfStill(dir, info, round);
        }
    }
    errno = ELOOP;
    return -1;
}

// The lock file name in the directory open at dirFd, root's and 0600, made when missing; whatever
// else stands there is renamed aside first. Looked at before it is opened, so no device or FIFO
// is ever opened. The caller holds the directory's flock, so no other root changes the name
// meanwhile, and a file another root holds is never moved. -1 with errno when it cannot be had.
int OpenLockFileIn(int dirFd, const std::string& dir, const std::string& name)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int round = 0; round < MostRepairs; ++round)
    {
        struct stat info;
        // By its path: the directory is the one open at dirFd while the caller holds its flock.
        if (lstat((dir + "/" + name).c_str(), &info) != 0)
        {
            if (errno != ENOENT)
            {
                return -1;
            }
            const int fd = openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, LockFileMode);
            if (fd >= 0 || errno != EEXIST)
            {
                return fd;
            }
            continue;
        }
        if (IsRootsFile(info))
        {
            const int fd = openat(dirFd, name.c_str(), flags);
            if (fd >= 0 && (info.st_mode & 07777) != LockFileMode)
            {
                fchmod(fd, LockFileMode); // an older run's 0644: best effort, only root reaches it
            }
            return fd;
        }
        if (renameat(dirFd, name.c_str(), dirFd, AsideName(name, round).c_str()) != 0)
        {
            return -1;
        }
    }
    errno = ELOOP;
    return -1;
}

// Root's way to the lock file at path: its directory and the file made root's, the file opened.
// The directory's flock (root alone can open it) keeps two roots from repairing at once; it is
// held for these few calls only.
int OpenLockFileAsRoot(const std::string& path)
{
    const auto [dir, name] = SplitPath(path);
    const int dirFd        = OpenLockDirectory(dir);
    if (dirFd < 0)
    {
        return -1;
    }
    if (flock(dirFd, LOCK_EX) != 0)
    {
        const int saved = errno;
        close(dirFd);
        errno = saved;
        return -1;
    }
    const int fd    = OpenLockFileIn(dirFd, dir, name);
    const int saved = errno;
    close(dirFd); // drops the directory's flock
    errno = saved;
    return fd;
}

// Whether the file open at fd is the one path leads to now.
bool StillAtPath(int fd, const std::string& path)
{
    struct stat open, named;
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Another run's way: the file as it is, never through a link nor waiting on a FIFO.
int OpenExistingLockFile(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

} // namespace

// Opened for reading only, which is all flock needs: the file is never written, and on an overlay
// never copied up. The directory is root's alone, so no other user can open the file, hold its
// flock or put anything in its place.
RunLock::RunLock(const std::string& path, bool mayCreate)
{
    for (int round = 0; round < MostRepairs; ++round)
    {
        TryLock(path, mayCreate);
        if (state != LockState::Held || StillAtPath(fd, path))
        {
            return;
        }
        close(fd); // another root moved its directory meanwhile: the lock is where path leads
        fd    = -1;
        state = LockState::Unavailable;
    }
    error = path + ": moved away at every try";
}

void RunLock::TryLock(const std::string& path, bool mayCreate)
{
    fd = mayCreate ? OpenLockFileAsRoot(path) : OpenExistingLockFile(path);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !IsRootsFile(info))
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
    return RunLockPathIn(RunLockParents, std::size(RunLockParents),
                         (std::string(RunLockDirName) + RunLockName).c_str());
}
