// The bytes a preview's shielded child hands back to the parent.
#include "preview/HandOver.h"

#include "host/Files.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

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
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}
