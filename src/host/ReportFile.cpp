// The run's report file, written whole or not at all, and the bytes a preview's shielded child
// hands back to the parent that writes it.
#include "host/ReportFile.h"

#include "host/Files.h"

#include <cerrno>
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

} // namespace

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
