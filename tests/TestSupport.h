// What the unit tests share: a scratch directory tree, file readers, a log read back, a scoped
// HOME.
#pragma once

#include "host/Log.h"

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/string.h>
#include <wx/utils.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
inline std::string ReadBytes(const wxString& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    char block[4096];
    size_t got = 0;
    while (file.IsOpened() && (got = file.Read(block, sizeof block)) > 0)
    {
        bytes.append(block, got);
    }
    return bytes;
}

// Replaces the content of path with bytes.
inline void WriteBytes(const wxString& path, const std::string& bytes)
{
    wxFFile file(path, "wb");
    file.Write(bytes.data(), bytes.size());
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

// The names in dir, hidden ones included, sorted; none where it cannot be read.
inline std::vector<std::string> NamesIn(const wxString& dir)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.fn_str()))
    {
        while (const dirent* entry = readdir(listing))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A log on a fresh temporary file, read back as the test goes.
class TestLog : public Log
{
public:
    TestLog()
    {
        char pattern[] = "/tmp/setup-log-XXXXXX";
        const int fd   = mkstemp(pattern);
        EXPECT_LE(0, fd) << "no temporary log file";
        if (fd >= 0)
        {
            close(fd);
            Open(pattern);
        }
    }

    ~TestLog()
    {
        unlink(Path().fn_str());
    }

    // Everything written so far.
    std::string Text()
    {
        Flush();
        return ReadBytes(Path());
    }

    // Everything written so far, line by line without the line feeds.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        std::istringstream text(Text());
        for (std::string line; std::getline(text, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }
};

// HOME set to dir for the lifetime of the object, then back to what it was.
class ScopedHome
{
public:
    explicit ScopedHome(const wxString& dir)
    {
        wxGetEnv("HOME", &previous);
        wxSetEnv("HOME", dir);
    }

    ~ScopedHome()
    {
        wxSetEnv("HOME", previous);
    }

private:
    wxString previous;
};

// PATH set to dirs for the lifetime of the object, then back to what it was: the programs a test
// starts are its own stand-ins.
class ScopedPath
{
public:
    explicit ScopedPath(const wxString& dirs)
    {
        wxGetEnv("PATH", &previous);
        wxSetEnv("PATH", dirs);
    }

    ~ScopedPath()
    {
        wxSetEnv("PATH", previous);
    }

private:
    wxString previous;
};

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
