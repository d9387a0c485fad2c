// SHA-256 digests of bytes and of files.
#include "host/Sha256.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string HexOf(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t n = 0; n < count; ++n)
    {
        hex += digits[bytes[n] >> 4];
        hex += digits[bytes[n] & 15];
    }
    return hex;
}

} // namespace

std::string FileSha256(const std::string& path)
{
    return FileSha256Of(path, O_NOFOLLOW);
}

std::string FileSha256Through(const std::string& path)
{
    return FileSha256Of(path, 0);
}

std::string FileSha256Of(const std::string& path, int openFlags)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0)
    {
        return std::string();
    }
    struct stat info;
    bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Sha256 digest;
    char block[65536];
    while (readable)
    {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            readable = got == 0;
            break;
        }
        digest.Update(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return readable ? digest.HexDigest() : std::string();
}

Sha256::Sha256()
{
    sha256_init(&context);
}

void Sha256::Update(const void* bytes, std::size_t count)
{
    sha256_update(&context, count, static_cast<const std::uint8_t*>(bytes));
}

std::string Sha256::HexDigest()
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest); // starts the context anew
    return HexOf(digest, sizeof digest);
}
