// What stands at a path now, told as a change would note it.
#include "host/EntryState.h"

#include "host/Sha256.h"

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Permission bits as four octal digits, "0644".
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The text of the link at path; empty when it cannot be read.
std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

void SetOwnerAndMode(ChangeNote& change, const struct stat& info)
{
    change.mode = ModeText(info.st_mode);
    change.uid  = static_cast<int>(info.st_uid);
    change.gid  = static_cast<int>(info.st_gid);
}

NoteKind KindOf(const struct stat& info)
{
    return S_ISLNK(info.st_mode)   ? NoteKind::Link
           : S_ISDIR(info.st_mode) ? NoteKind::Directory
                                   : NoteKind::File;
}

} // namespace

ChangeNote EntryAt(const std::string& path, NoteAction action)
{
    ChangeNote change;
    change.action = action;
    change.path   = path;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
    {
        return change;
    }
    if (S_ISLNK(info.st_mode))
    {
        change.kind   = NoteKind::Link;
        change.target = LinkTarget(path);
        return change;
    }
    change.kind = KindOf(info);
    SetOwnerAndMode(change, info);
    if (S_ISREG(info.st_mode))
    {
        change.size   = static_cast<std::int64_t>(info.st_size);
        change.sha256 = FileSha256(path);
    }
    return change;
}

NoteKind EntryKindAt(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? KindOf(info) : NoteKind::None;
}
