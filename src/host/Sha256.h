// SHA-256 digests of bytes and of files, as the install record, the copy and the package's
// identity take them: 64 lowercase hex digits.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <string>

// The lowercase hex SHA-256 of the plain file at path (a link is not followed); "" when it
// cannot be read.
std::string FileSha256(const std::string& path);
// The same for the plain file path leads to, through links: an input of the run, never a place
// it writes (the package's payload, which may be a link into a shared store).
std::string FileSha256Through(const std::string& path);
// FileSha256's work with openFlags added to open's (O_NOFOLLOW or 0).
std::string FileSha256Of(const std::string& path, int openFlags);

// An incremental SHA-256; calls nothing of wxWidgets, so the copy's workers may use it.
class Sha256
{
public:
    Sha256();
    void Update(const void* bytes, std::size_t count);
    // The digest of everything given so far, as 64 lowercase hex digits.
    std::string HexDigest();

private:
    sha256_ctx context;
};
