// The run's report file, written whole or not at all, and the bytes a preview's shielded child
// hands back to the parent that writes it.
#include "run/ReportFile.h"

#include "host/Files.h"
#include "host/SystemPaths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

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

// Where a path lies once its directory is resolved.
std::string Place(const std::string& path)
{
    const auto [dir, name]     = SplitPath(path);
    const std::string resolved = Resolved(dir);
    return (resolved == "/" ? "" : resolved) + "/" + name;
}

// Whether following the link at path passes through the process file system: /dev/stdout and
// /dev/fd/N lead to whatever the run's descriptor is, a terminal or a pipe today, a regular
// file another time.
bool LinkChainEntersProc(const std::string& path)
{
    constexpr int MostHops = 40; // as the kernel follows
    std::string place      = Place(path);
    for (int hop = 0; hop < MostHops; ++hop)
    {
        if (place.compare(0, std::strlen(ProcDirPath) + 1, std::string(ProcDirPath) + "/") == 0)
        {
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(place.c_str(), target, sizeof target - 1);
        if (length < 0)
        {
            return false; // no link (any more)
        }
        const std::string next(target, static_cast<size_t>(length));
        place = Place(next[0] == '/' ? next : SplitPath(place).first + "/" + next);
    }
    return true;
}

// Whether the regular file at path (or the one a link leads to) may be replaced by a report:
// empty, or a report of an earlier run. One larger than any report is no report.
bool MayBeReplacedByReport(const std::string& path)
{
    constexpr off_t LargestReport = 64 << 20;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_size == 0)
    {
        return true; // gone since, or empty: nothing is lost
    }
    if (info.st_size > LargestReport)
    {
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    const ssize_t got = pread(fd, &text[0], text.size(), 0);
    close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    return document.is_object() && document.contains(ReportRunIdField) &&
           document.contains(ReportSchemaField);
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
            if (stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
                LinkChainEntersProc(name))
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
    if (SamePlace(name, recordPath))
    {
        return ReportTargetFault::RecordPath;
    }
    return MayBeReplacedByReport(name) ? ReportTargetFault::None : ReportTargetFault::NotAReport;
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
    std::string temporary = std::string(name.data()) + ".XXXXXX";
    const int fd          = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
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
