// Private namespaces for a preview: the run sees overlays of the system's directories whose
// upper layers live on a tmpfs of its own mount namespace, so nothing it writes outlives it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Why a run could not be shielded.
enum class IsolationFault
{
    None,
    NoNamespaces, // the kernel offers no PID or mount namespaces
    NoOverlay,    // the kernel offers no overlay file system
    FixedDir,     // the run would write to / or /run, which cannot be overlaid
    Refused,      // anything else: no rights, no /run, a mount that fails
};

struct IsolationError
{
    IsolationFault fault = IsolationFault::None;
    std::string detail; // what failed and the system's reason, in English; for FixedDir the
                        // directory
};

// Runs child() as the first process of a new PID namespace and waits for it. SIGINT, SIGTERM and
// SIGHUP sent to this process are passed on; when this process dies, the child is killed, and with
// it everything in its namespace. Returns the child's result, 128 + N when signal N ended it, or -1
// with error filled when no namespace could be made.
int RunInPidNamespace(const std::function<int()>& child, IsolationError& error);

// What to shield: the trees are overlaid where they are real directories (a link into /usr is
// covered by /usr); a directory of writtenDirs is overlaid of its own unless a tree covers it.
struct ShieldPlan
{
    std::vector<std::string> trees;
    std::vector<std::string> writtenDirs;
};

// One overlay of the shield: where it is mounted and where its layers can still be read once
// /run is empty again.
struct OverlayLayer
{
    std::string mountPoint;
    std::string upperDir;
    std::string lowerDir; // read-only view of what lay there before
};

// In a new mount namespace of the calling process (the child of RunInPidNamespace): overlays
// every directory of the plan and every mount below it (a mount that cannot be overlaid, such
// as /dev/pts, is put back read-only), keeps the upper layers on a tmpfs, then gives the
// namespace an empty /run (no socket of the running system is reachable there) and a /proc of
// its PID namespace. Mounts propagate to no other namespace. False with error filled when the
// shield cannot be complete; the caller must then not run anything that writes.
bool RaiseShield(const ShieldPlan& plan, std::vector<OverlayLayer>& layers, IsolationError& error);
