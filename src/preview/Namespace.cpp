// Private namespaces for a preview: the run sees overlays of the system's directories whose
// upper layers live on a tmpfs of its own mount namespace, so nothing it writes outlives it.
#include "preview/Namespace.h"

#include "host/SystemPaths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr const char* MountInfo       = "/proc/self/mountinfo";
constexpr const char* OverlayType     = "overlay";
constexpr const char* TmpfsType       = "tmpfs";
constexpr const char* ProcType        = "proc";
constexpr const char* ProcSelfFd      = "/proc/self/fd/";
constexpr const char* OwnPidNamespace = "/proc/self/ns/pid";
constexpr const char* StoreOptions    = "mode=0700";
constexpr const char* RunOptions      = "mode=0755";

// ---- The parent's side ----

volatile sig_atomic_t ShieldedChild = 0;

extern "C" void PassOnSignal(int signalNumber)
{
    const pid_t child = ShieldedChild;
    if (child > 0)
    {
        kill(child, signalNumber);
    }
}

// The signals a run takes as the operator's request to stop; a preview passes them on to it.
constexpr int PassedOnSignals[]     = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t PassedOnCount = sizeof PassedOnSignals / sizeof PassedOnSignals[0];

using SignalActions = struct sigaction[PassedOnCount];

void SetSignalHandler(void (*handler)(int), SignalActions& previous)
{
    struct sigaction action = {};
    action.sa_handler       = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t n = 0; n < PassedOnCount; ++n)
    {
        sigaction(PassedOnSignals[n], &action, &previous[n]);
    }
}

std::string Reason(const std::string& what)
{
    return what + ": " + strerror(errno);
}

// EINVAL: a kernel built without the namespace; ENOSYS: one older than unshare itself.
IsolationFault NamespaceFault()
{
    return errno == EINVAL || errno == ENOSYS ? IsolationFault::NoNamespaces
                                              : IsolationFault::Refused;
}

// The child dies with this process; a parent gone before the request is noticed through the
// pipe whose writing end only the parent held.
void DieWithParent(int parentAlive)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd alive{parentAlive, POLLIN, 0};
    if (poll(&alive, 1, 0) != 0)
    {
        _exit(128 + SIGKILL); // hung up: the parent is gone
    }
}

int ExitStatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
    {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

const sigset_t& TerminationSignals()
{
    static const sigset_t signals = []
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signalNumber : PassedOnSignals)
        {
            sigaddset(&set, signalNumber);
        }
        return set;
    }();
    return signals;
}

void RestoreSignals(const SignalActions& previous, const sigset_t& previousMask)
{
    for (std::size_t n = 0; n < PassedOnCount; ++n)
    {
        sigaction(PassedOnSignals[n], &previous[n], nullptr);
    }
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

// A child that is the first process of a new PID namespace. This process goes back to making
// its children in its own namespace: the child's dies with the child, and a thread or process
// started there later (the leak checker's, for one) would fail.
pid_t ForkIntoNewPidNamespace(IsolationError& error)
{
    const int ownNamespace = open(OwnPidNamespace, O_RDONLY | O_CLOEXEC);
    if (unshare(CLONE_NEWPID) != 0)
    {
        error = {NamespaceFault(), Reason("no PID namespace")};
        close(ownNamespace);
        return -1;
    }
    const pid_t pid     = fork();
    const int forkError = errno;
    if (pid != 0 && ownNamespace >= 0)
    {
        setns(ownNamespace, CLONE_NEWPID);
    }
    close(ownNamespace);
    if (pid < 0)
    {
        errno = forkError;
        error = {IsolationFault::Refused, Reason("cannot start the shielded process")};
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR)
    {
    }
    return ExitStatusOf(waitStatus);
}

// ---- The child's side ----

bool IsBelowOrAt(const std::string& path, const std::string& dir)
{
    if (dir == "/")
    {
        return true;
    }
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

bool IsRealDir(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
    {
        return std::string();
    }
    std::string result = resolved;
    free(resolved);
    return result;
}

// A mount point field of mountinfo with its octal escapes (\040 for a blank) undone.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] == '\\' && i + 3 < field.size())
        {
            text += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        }
        else
        {
            text += field[i];
        }
    }
    return text;
}

// Every mount point of this namespace (the fifth field of each mountinfo line).
std::vector<std::string> MountPoints()
{
    std::vector<std::string> points;
    std::ifstream info(MountInfo);
    std::string id, parent, device, root, point, rest;
    while (info >> id >> parent >> device >> root >> point && std::getline(info, rest))
    {
        points.push_back(Unescape(point));
    }
    return points;
}

bool IsCovered(const std::string& path, const std::vector<std::string>& dirs)
{
    return std::any_of(dirs.begin(), dirs.end(),
                       [&](const std::string& dir) { return IsBelowOrAt(path, dir); });
}

// One directory (or file mount) of the shield while it is being raised.
struct Shielded
{
    std::string path;
    bool ownRight; // a tree or a written directory: it must be overlaid, not merely kept
    int view = -1; // an O_PATH descriptor of what lay at path before anything was mounted
};

// The trees and written directories to overlay and every mount below them, parents first.
bool ListShielded(const ShieldPlan& plan, std::vector<Shielded>& list, IsolationError& error)
{
    std::vector<std::string> roots;
    for (const std::string& tree : plan.trees)
    {
        if (IsRealDir(tree))
        {
            roots.push_back(tree);
        }
    }
    for (const std::string& dir : plan.writtenDirs)
    {
        const std::string real = RealPath(dir);
        if (real.empty() || IsCovered(real, roots))
        {
            continue; // gone (nothing can be written there) or shielded already
        }
        if (real == "/" || real == RunDirPath) // the one holds all, the other must stay empty
        {
            error = {IsolationFault::FixedDir, dir};
            return false;
        }
        roots.push_back(real);
    }
    for (const std::string& root : roots)
    {
        list.push_back({root, true});
    }
    for (const std::string& point : MountPoints())
    {
        const bool below = std::any_of(roots.begin(), roots.end(),
                                       [&](const std::string& root)
                                       { return point != root && IsBelowOrAt(point, root); });
        if (below)
        {
            list.push_back({point, false});
        }
    }
    // Parents first; where a mount point is also a directory of the plan, the plan's entry stays.
    std::stable_sort(list.begin(), list.end(),
                     [](const Shielded& a, const Shielded& b) { return a.path < b.path; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Shielded& a, const Shielded& b) { return a.path == b.path; }),
               list.end());
    return true;
}

// Takes hold of what lies at each path now, before mounts cover it; a mount that is covered
// already and so cannot be reached is dropped.
void HoldViews(std::vector<Shielded>& list)
{
    for (Shielded& entry : list)
    {
        entry.view = open(entry.path.c_str(), O_PATH | O_CLOEXEC);
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Shielded& entry) { return entry.view < 0; }),
               list.end());
}

std::string FdPath(int fd)
{
    return ProcSelfFd + std::to_string(fd);
}

bool MountReadOnlyView(const std::string& source, const std::string& target)
{
    return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The tmpfs options that give a layer as much room as the file system below it has free, so a
// run inside sees the free space and meets the full disk the real run would; empty for a file
// system that keeps no blocks (proc, sysfs, devpts), whose layer takes what it needs.
std::string RoomOptions(int view)
{
    struct statvfs below;
    if (statvfs(FdPath(view).c_str(), &below) != 0 || below.f_blocks == 0)
    {
        return std::string();
    }
    // As the space report counts it; tmpfs takes size=0 for no limit, so at least one byte.
    const unsigned long long room = static_cast<unsigned long long>(below.f_bavail) * below.f_bsize;
    return std::string(StoreOptions) + ",size=" + std::to_string(room > 0 ? room : 1);
}

// base as a tmpfs of its own with room, or as a directory of the store when room is empty.
bool MakeLayerBase(const std::string& base, const std::string& room)
{
    return mkdir(base.c_str(), 0700) == 0 &&
           (room.empty() ||
            mount(TmpfsType, base.c_str(), TmpfsType, MS_NOSUID, room.c_str()) == 0);
}

// The layer's parts in base: upper, work and a read-only view of what entry held before.
bool PrepareLayer(const Shielded& entry, const std::string& base, IsolationError& error)
{
    struct stat info;
    const bool isDir        = fstat(entry.view, &info) == 0 && S_ISDIR(info.st_mode);
    const std::string lower = base + "/lower";
    bool made               = MakeLayerBase(base, RoomOptions(entry.view)) &&
                mkdir((base + "/upper").c_str(), 0755) == 0 &&
                mkdir((base + "/work").c_str(), 0700) == 0;
    if (made)
    {
        made = isDir ? mkdir(lower.c_str(), 0755) == 0
                     : close(open(lower.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
    }
    if (!made || !MountReadOnlyView(FdPath(entry.view), lower))
    {
        error = {IsolationFault::Refused, Reason("cannot keep a view of " + entry.path)};
        return false;
    }
    return true;
}

bool MountOverlay(const std::string& base, const std::string& target)
{
    const std::string options =
        "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" + base + "/work";
    return mount(OverlayType, target.c_str(), OverlayType, 0, options.c_str()) == 0;
}

// Overlays entry with the layers in base; a mount below a shielded directory that cannot be
// overlaid is put back read-only instead, so it stays readable and nothing reaches it.
bool ShieldOne(const Shielded& entry, const std::string& base, std::vector<OverlayLayer>& layers,
               IsolationError& error)
{
    if (IsRealDir(base + "/lower") && MountOverlay(base, entry.path))
    {
        layers.push_back({entry.path, base + "/upper", base + "/lower"});
        return true;
    }
    const int overlayError = errno;
    if (!entry.ownRight && MountReadOnlyView(base + "/lower", entry.path))
    {
        return true;
    }
    errno = overlayError;
    error = {overlayError == ENODEV ? IsolationFault::NoOverlay : IsolationFault::Refused,
             Reason("cannot overlay " + entry.path)};
    return false;
}

// Makes path and its missing parents.
bool MakeDirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash        = path.find('/', slash + 1))
    {
        mkdir(path.substr(0, slash).c_str(), 0755); // an existing one is fine
    }
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool EnterMountNamespace(IsolationError& error)
{
    // A network namespace of its own too: no socket of the running system, not even an
    // abstract one, is reachable. Kernels without it still get the mount namespace.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNS) != 0)
    {
        error = {NamespaceFault(), Reason("no mount namespace")};
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        error = {IsolationFault::Refused, Reason("cannot make the mounts private")};
        return false;
    }
    return true;
}

// The tmpfs on /run that keeps the layers; store names it through a descriptor, which still
// reaches it once the run's empty /run covers it.
bool MountStore(std::string& store, IsolationError& error)
{
    if (!IsRealDir(RunDirPath) ||
        mount(TmpfsType, RunDirPath, TmpfsType, MS_NOSUID, StoreOptions) != 0)
    {
        error = {IsolationFault::Refused, Reason("cannot mount a tmpfs on /run")};
        return false;
    }
    const int descriptor = open(RunDirPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = {IsolationFault::Refused, Reason("cannot hold the layers' tmpfs")};
        return false;
    }
    store = FdPath(descriptor);
    return true;
}

std::string LayerBase(const std::string& store, size_t index)
{
    return store + "/" + std::to_string(index);
}

bool PrepareLayers(std::vector<Shielded>& list, const std::string& store, IsolationError& error)
{
    for (size_t index = 0; index < list.size(); ++index)
    {
        if (!PrepareLayer(list[index], LayerBase(store, index), error))
        {
            return false;
        }
        close(list[index].view);
    }
    return true;
}

enum Where
{
    OutsideRun,
    BelowRun, // exists only once it is made in the run's new /run
};

bool ShieldAll(const std::vector<Shielded>& list, const std::string& store, Where where,
               std::vector<OverlayLayer>& layers, IsolationError& error)
{
    for (size_t index = 0; index < list.size(); ++index)
    {
        const Shielded& entry = list[index];
        if (IsBelowOrAt(entry.path, RunDirPath) != (where == BelowRun))
        {
            continue;
        }
        if ((where == BelowRun && !MakeDirs(entry.path)) ||
            !ShieldOne(entry, LayerBase(store, index), layers, error))
        {
            return false;
        }
    }
    return true;
}

bool EmptyRun(IsolationError& error)
{
    if (mount(TmpfsType, RunDirPath, TmpfsType, MS_NOSUID | MS_NODEV, RunOptions) != 0)
    {
        error = {IsolationFault::Refused, Reason("cannot give the run an empty /run")};
        return false;
    }
    return true;
}

// A /proc that shows the processes of the new PID namespace.
bool MountOwnProc(IsolationError& error)
{
    if (mount(ProcType, ProcDirPath, ProcType, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
        error = {IsolationFault::Refused, Reason("cannot mount /proc")};
        return false;
    }
    return true;
}

} // namespace

int RunInPidNamespace(const std::function<int()>& child, IsolationError& error)
{
    int parentAlive[2];
    if (pipe2(parentAlive, O_CLOEXEC) != 0)
    {
        error = {IsolationFault::Refused, Reason("no pipe")};
        return -1;
    }
    sigset_t previousMask;
    SignalActions previousActions;
    sigprocmask(SIG_BLOCK, &TerminationSignals(), &previousMask); // until ShieldedChild is set
    SetSignalHandler(PassOnSignal, previousActions);
    fflush(nullptr); // nothing buffered may be written twice
    const pid_t pid = ForkIntoNewPidNamespace(error);
    if (pid == 0)
    {
        RestoreSignals(previousActions, previousMask);
        close(parentAlive[1]);
        DieWithParent(parentAlive[0]);
        const int result = child();
        fflush(nullptr);
        _exit(result); // the parent's atexit work is not the child's
    }
    ShieldedChild = pid;
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    close(parentAlive[0]);
    const int result = pid < 0 ? -1 : WaitFor(pid);
    sigprocmask(SIG_BLOCK, &TerminationSignals(), nullptr);
    ShieldedChild = 0;
    RestoreSignals(previousActions, previousMask);
    close(parentAlive[1]);
    return result;
}

bool RaiseShield(const ShieldPlan& plan, std::vector<OverlayLayer>& layers, IsolationError& error)
{
    std::vector<Shielded> list;
    std::string store;
    if (!EnterMountNamespace(error) || !ListShielded(plan, list, error))
    {
        return false;
    }
    HoldViews(list);
    return MountStore(store, error) && PrepareLayers(list, store, error) &&
           ShieldAll(list, store, OutsideRun, layers, error) && EmptyRun(error) &&
           ShieldAll(list, store, BelowRun, layers, error) && MountOwnProc(error);
}
