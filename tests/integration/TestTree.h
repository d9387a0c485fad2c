// A scratch directory tree for file-system tests: made fresh, filled with small helpers, removed.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh directory below parent (a different file system than /tmp where the test needs one).
class TestTree
{
public:
    explicit TestTree(const std::string& parent = "/tmp")
    {
        std::string pattern = parent + "/setup-test.XXXXXX";
        root                = mkdtemp(&pattern[0]) ? pattern : std::string();
    }

    ~TestTree()
    {
        if (!root.empty())
        {
            std::system(("rm -rf '" + root + "'").c_str());
        }
    }

    std::string Path(const std::string& relative) const
    {
        return root + "/" + relative;
    }

    // Writes bytes to relative, making missing directories first.
    std::string Write(const std::string& relative, const std::string& bytes,
                      mode_t mode = 0644) const
    {
        MakeDirs(
            relative.substr(0, relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/')));
        const std::string path = Path(relative);
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }

    std::string MakeDirs(const std::string& relative) const
    {
        std::system(("mkdir -p '" + Path(relative) + "'").c_str());
        return Path(relative);
    }

    std::string Link(const std::string& target, const std::string& relative) const
    {
        const std::string path = Path(relative);
        EXPECT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
        return path;
    }

    std::string root;
};

// The whole content of a file, empty when it cannot be read.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// True when path names an entry of any kind, a dangling link included.
inline bool EntryExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline bool IsLink(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

inline std::string LinkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

inline mode_t ModeBits(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Everything written to a log file so far.
inline std::string LogText(FILE* log)
{
    fflush(log);
    rewind(log);
    std::string text;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, log))
    {
        text += buffer;
    }
    return text;
}

// Runs write with files limited to 64 bytes, as on a disk that fills up while writing.
template <typename Write> auto WithSmallFileLimit(Write write)
{
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small          = saved;
    small.rlim_cur        = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto result = write();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    return result;
}
