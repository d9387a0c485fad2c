// What stands at a set of paths, cheaply: enough to tell afterwards whether any of them changed.
#include "host/EntryStamps.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string LinkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// The change time moves with every write, chmod, chown and rename of the entry itself.
std::string StampOf(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
    {
        return std::string();
    }
    std::string stamp = std::to_string(info.st_mode) + ' ' + std::to_string(info.st_uid) + ' ' +
                        std::to_string(info.st_gid) + ' ' + std::to_string(info.st_size) + ' ' +
                        std::to_string(info.st_ino) + ' ' + std::to_string(info.st_ctim.tv_sec) +
                        '.' + std::to_string(info.st_ctim.tv_nsec);
    if (S_ISLNK(info.st_mode))
    {
        stamp += " -> " + LinkTarget(path);
    }
    return stamp;
}

} // namespace

EntryStamps StampEntries(const std::vector<std::string>& paths)
{
    EntryStamps stamps;
    for (const std::string& path : paths)
    {
        if (!path.empty())
        {
            stamps[path] = StampOf(path);
        }
    }
    return stamps;
}

bool AnyEntryChanged(const EntryStamps& before)
{
    for (const auto& [path, stamp] : before)
    {
        if (StampOf(path) != stamp)
        {
            return true;
        }
    }
    return false;
}
