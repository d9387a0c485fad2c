// The run's report file, written whole or not at all, and the bytes a preview's shielded child
// hands back to the parent that writes it.
#include "host/ReportFile.h"

#include "host/Files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Two separate ways to pass on finished bytes. ReplaceFileAtomically fills a temporary file and
// renames it only after mode, content, sync and close have all succeeded. HandOver wraps one
// descriptor that a fork duplicates, so Put in the child and Take in the parent reach the same
// memory.
constexpr mode_t ReportMode = 0644;

// dir with every link resolved; dir itself when it cannot be.
std::string Resolved(const std::string& dir)
{
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

// The path's directory part ("." for a bare name) and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The same place, told by the resolved directories: a path written another way, or through a
// linked directory, names the record too.
bool SamePlace(const std::string& path, const std::string& other)
{
    const auto [dir, name]           = SplitPath(path);
    const auto [otherDir, otherName] = SplitPath(other);
    return name == otherName && Resolved(dir) == Resolved(otherDir);
}

} // namespace

ReportTargetFault CheckReportTarget(const wxString& path, const std::string& recordPath)
{
    const wxCharBuffer bytes = path.fn_str();
    if (!bytes.data() || path.empty())
    {
        return ReportTargetFault::NoDirectory;
    }
    const std::string name(bytes.data());
    struct stat info;
    if (lstat(name.c_str(), &info) == 0)
    {
        if (S_ISLNK(info.st_mode))
        {
            struct stat target;
            if (stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
            {
                return ReportTargetFault::LinkNotToRegular;
            }
        }
        else if (!S_ISREG(info.st_mode))
        {
            return ReportTargetFault::NotRegular;
        }
    }
    else
    {
        struct stat dir;
        if (stat(SplitPath(name).first.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        {
            return ReportTargetFault::NoDirectory;
        }
    }
    return SamePlace(name, recordPath) ? ReportTargetFault::RecordPath : ReportTargetFault::None;
}

bool WriteToStandardOutput(const std::string& bytes)
{
    fflush(stdout); // what the run printed comes first
    struct sigaction ignore = {}, previous;
    ignore.sa_handler       = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool written = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    sigaction(SIGPIPE, &previous, nullptr);
    return written;
}

bool ReplaceFileAtomically(const wxString& path, const std::string& bytes)
{
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || path.empty())
    {
        return false;
    }
    // Beside the target, because rename cannot cross file systems.
    std::string temporary = std::string(name.data()) + ".XXXXXX";
    const int fd          = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    // mkostemp creates the file with mode 0600; fchmod widens it regardless of the umask.
    const bool filled =
        fchmod(fd, ReportMode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!filled || !closed || rename(temporary.c_str(), name.data()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

HandOver::HandOver() : fd(memfd_create("setup-handover", MFD_CLOEXEC)) {}

HandOver::~HandOver()
{
    if (fd >= 0)
    {
        close(fd);
    }
}

bool HandOver::Put(const std::string& bytes)
{
    // Without the truncation, 3 bytes put after 10 would leave 7 old ones behind.
    return fd >= 0 && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
           WriteAll(fd, bytes.data(), bytes.size());
}

std::string HandOver::Take() const
{
    std::string bytes;
    if (fd < 0)
    {
        return bytes;
    }
    char buffer[65536];
    for (off_t offset = 0;;)
    {
        // pread takes its own offset, so reading starts at 0 although Put left the shared position
        // at the end.
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        // A read error ends the loop like end of file, returning the bytes gathered so far.
        if (got <= 0)
        {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}
