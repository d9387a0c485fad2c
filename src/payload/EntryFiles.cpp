// The only places where the copy changes the file system: target directories and entry files.
#include "payload/EntryFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

void MakeDirectories(const std::string& path)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) == 0)
    {
        return; // one look for the common case of a directory made by an earlier entry
    }
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash             = path.find('/', slash + 1))
    {
        mkdir(path.substr(0, slash).c_str(), 0777); // an existing part is fine
    }
    mkdir(path.c_str(), 0777);
}

int CreateEntryFile(const std::string& path, unsigned mode)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}
