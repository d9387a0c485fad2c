// Which package a run installs: its manifest, or the payload's digest.
#include "run/PackageIdentity.h"

#include "host/Sha256.h"
#include "host/SystemPaths.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace
{

constexpr std::size_t ManifestLimit = 64 * 1024; // a manifest is a few lines

std::string TextField(const json& object, const char* name)
{
    const auto field = object.find(name);
    return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

json TextOrNull(const std::string& text)
{
    return text.empty() ? json(nullptr) : json(text);
}

bool IsHexDigest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The manifest's object; discarded when it is missing, too large or not a JSON object.
json ReadManifest(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text;
    text.reserve(1024);
    std::istreambuf_iterator<char> from(file), end;
    while (file && from != end && text.size() <= ManifestLimit)
    {
        text.push_back(*from++);
    }
    if (!file.is_open() || text.size() > ManifestLimit)
    {
        return json(json::value_t::discarded);
    }
    json manifest = json::parse(text, nullptr, false);
    return manifest.is_object() ? manifest : json(json::value_t::discarded);
}

// The SHA-256 of the plain file path leads to, or "" when it cannot be read or stop was set.
std::string StoppableSha256(const std::string& path, const std::atomic<bool>& stop)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0)
    {
        return std::string();
    }
    bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Sha256 digest;
    // Read, not mapped: a payload cut short meanwhile must end the digest, not the process.
    // 128 KiB at a time: the block stays in the processor's cache between the read and the
    // digest, and so do the copy's blocks beside it (1 MiB blocks cost the copy 0.1 s of
    // processor time more on a 300 MB payload).
    std::vector<char> block(1 << 17);
    while (readable && !stop)
    {
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            readable = got == 0;
            break;
        }
        digest.Update(block.data(), static_cast<std::size_t>(got));
    }
    close(fd);
    return readable && !stop ? digest.HexDigest() : std::string();
}

// Starts thread with every signal blocked, so that the run's signals reach only the main thread.
std::thread StartedWithSignalsBlocked(std::function<void()> body)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace

PackageIdentity ReadPackageIdentity(const std::string& packageDir)
{
    PackageIdentity identity;
    const json manifest = ReadManifest(packageDir + "/" + ManifestFileName);
    if (!manifest.is_discarded() && IsHexDigest(TextField(manifest, "data_sha256")))
    {
        identity.name         = TextField(manifest, "name");
        identity.version      = TextField(manifest, "version");
        identity.dataSha256   = TextField(manifest, "data_sha256");
        identity.setupVersion = TextField(manifest, "setup_version");
        identity.fromManifest = true;
        return identity;
    }
    identity.dataSha256 = PayloadSha256(packageDir);
    return identity;
}

std::string PayloadSha256(const std::string& packageDir)
{
    return FileSha256Through(packageDir + "/" + PayloadFileName);
}

PayloadDigest::PayloadDigest(const std::string& packageDir)
    : worker(StartedWithSignalsBlocked(
          [this, packageDir]
          {
              // At the run's own priority: a lower one starves behind a busy machine's other
              // processes and keeps the copy waiting for it at the end.
              digest = StoppableSha256(packageDir + "/" + PayloadFileName, stop);
          }))
{
}

PayloadDigest::~PayloadDigest()
{
    stop = true;
    if (worker.joinable())
    {
        worker.join();
    }
}

const std::string& PayloadDigest::Result()
{
    if (worker.joinable())
    {
        worker.join();
    }
    return digest;
}

json ToJson(const PackageIdentity& identity)
{
    return {
        {"name",          TextOrNull(identity.name)                     },
        {"version",       TextOrNull(identity.version)                  },
        {"data_sha256",   TextOrNull(identity.dataSha256)               },
        {"setup_version", TextOrNull(identity.setupVersion)             },
        {"source",        identity.fromManifest ? "manifest" : "payload"},
    };
}

bool SamePackage(const json& a, const json& b)
{
    if (!a.is_object() || !b.is_object())
    {
        return false;
    }
    const std::string digest = TextField(a, "data_sha256");
    return IsHexDigest(digest) && digest == TextField(b, "data_sha256") &&
           a.value("name", json()) == b.value("name", json()) &&
           a.value("version", json()) == b.value("version", json());
}
