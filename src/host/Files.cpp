// Every change the installer makes to the file system outside setup.log goes through the
// functions here and in TextFiles.cpp; links are never followed.
#include "host/Files.h"

#include "host/ChangeNotes.h"
#include "host/EntryState.h"
#include "host/Sha256.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool IsRealDirectory(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace
{

std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

// Deletes the entry at path without noting it: for the callers that note what replaced it.
void DeleteEntry(const wxString& path)
{
    if (IsRealDirectory(path))
    {
        rmdir(path.fn_str()); // failure ignored: a directory that is not empty stays
    }
    else
    {
        unlink(path.fn_str()); // failure ignored
    }
}

bool IsSymbolicLink(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The plain, non-hidden files directly in dir matching pattern, in listing order.
wxArrayString MatchingFiles(const wxString& dir, const wxString& pattern)
{
    wxArrayString files;
    if (wxDirExists(dir))
    {
        wxDir::GetAllFiles(dir, &files, pattern, wxDIR_FILES);
    }
    return files;
}

wxString FileNameOf(const wxString& path)
{
    return wxFileName(path).GetFullName();
}

// Every name in dir except "." and "..", hidden ones included.
std::vector<wxString> EntryNames(wxDir& dir)
{
    std::vector<wxString> names;
    wxString name;
    for (bool more  = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
         more; more = dir.GetNext(&name))
    {
        names.push_back(name);
    }
    return names;
}

void RemoveRealTree(const wxString& dir);

// Makes one directory; the outcome shows in what is made in it.
void MakeDirectory(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0777) == 0)
    {
        NoteEntry(dir, NoteAction::Created);
    }
}

// Notes a move between path and its place in the backup area, with what now stands at the end
// of the move.
void NoteBackup(const std::string& path, const std::string& backup, NoteAction action)
{
    if (!Noting(path))
    {
        return;
    }
    ChangeNote change   = EntryAt(action == NoteAction::Restored ? path : backup, action);
    change.kind         = NoteKind::Backup;
    change.path         = path;
    change.backup       = backup;
    change.mode.clear(); // a backup is told by its content
    change.uid.reset();
    change.gid.reset();
    ActiveNotes->Note(change);
}

// Empties dir: real subdirectories first, then every other entry, links deleted as links.
void RemoveContents(const wxString& dir)
{
    wxDir listing(dir);
    if (!listing.IsOpened())
    {
        return;
    }
    const std::vector<wxString> names = EntryNames(listing);
    listing.Close();
    for (const wxString& name : names)
    {
        const wxString path = dir + "/" + name;
        if (IsRealDirectory(path))
        {
            RemoveRealTree(path);
        }
    }
    for (const wxString& name : names)
    {
        RemoveIfExists(dir + "/" + name); // a directory that could not be emptied stays
    }
}

// Removes the directory dir, not a link to one, with everything below it.
void RemoveRealTree(const wxString& dir)
{
    if (!IsRealDirectory(dir))
    {
        return;
    }
    RemoveContents(dir);
    RemoveEmptyDirectory(dir); // what could not be emptied stays
}

// Recreates the link from at to and deletes from; used where a rename is impossible.
bool CopyLink(const wxString& from, const wxString& to)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(from.fn_str(), target, sizeof target - 1);
    if (length < 0)
    {
        return false;
    }
    target[length] = '\0';
    if (!IsRealDirectory(to))
    {
        unlink(to.fn_str()); // nothing there is the normal case
    }
    if (symlink(target, to.fn_str()) != 0)
    {
        return false;
    }
    unlink(from.fn_str());
    return true;
}

// Gives the new file open as fd the owner root when run as root; true when it has it or the
// run is no root's. Only a directory with the set-group-ID bit gives a root's new file another
// group: one look spares the change of owner almost always.
bool OwnedByRootAsRoot(int fd)
{
    struct stat info;
    if (geteuid() != 0 || (fstat(fd, &info) == 0 && info.st_uid == 0 && info.st_gid == 0))
    {
        return true;
    }
    return fchown(fd, 0, 0) == 0;
}

constexpr const char* TemporaryPrefix = ".setup-";

// A name for a pending file, unique among those of this process; hidden, so that no listing of
// the system's files by pattern takes it for one of them.
std::string TemporaryName()
{
    static std::atomic<unsigned> counter{0};
    return TemporaryPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// The process id in a pending file's name ".setup-PID-N"; 0 when name is none.
pid_t TemporaryOwner(const std::string& name)
{
    const std::size_t prefix = std::strlen(TemporaryPrefix);
    const std::size_t dash   = name.find('-', prefix);
    const auto digits        = [](const std::string& text)
    { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; };
    if (name.compare(0, prefix, TemporaryPrefix) != 0 || dash == std::string::npos ||
        !digits(name.substr(prefix, dash - prefix)) || !digits(name.substr(dash + 1)) ||
        dash - prefix > 9)
    {
        return 0;
    }
    return static_cast<pid_t>(std::stol(name.substr(prefix, dash - prefix)));
}

// Whether the process pid is gone; one of another user's counts as alive.
bool ProcessGone(pid_t pid)
{
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

bool EntryExists(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) == 0;
}

bool EntryDenied(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) != 0 && errno == EACCES;
}

void RemoveIfExists(const wxString& path)
{
    if (!EntryExists(path))
    {
        return;
    }
    const NoteKind kind = KindNotedAt(Bytes(path));
    DeleteEntry(path);
    NoteRemoved(Bytes(path), kind);
}

void RemoveUnnoted(const wxString& path)
{
    if (EntryExists(path))
    {
        DeleteEntry(path);
    }
}

void RemoveTree(const wxString& dir, Log& log)
{
    if (IsSymbolicLink(dir))
    {
        // What the link points to is not ours to empty, wherever it is.
        RemoveIfExists(dir);
        WriteLogLine(log, "%s is a symbolic link: removed the link only", dir);
        return;
    }
    RemoveRealTree(dir);
}

void RemoveLinkInto(const wxString& link, const wxString& dir)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(link.fn_str(), target, sizeof target);
    if (length < 0)
    {
        return; // no link there
    }
    const std::string inside = std::string(dir.fn_str()) + "/";
    if (std::string(target, static_cast<size_t>(length)).compare(0, inside.size(), inside) == 0)
    {
        RemoveIfExists(link);
    }
}

bool MoveEntry(const wxString& from, const wxString& to)
{
    if (!IsSymbolicLink(from))
    {
        return wxRenameFile(from, to, true); // copies and deletes where renaming fails
    }
    if (rename(from.fn_str(), to.fn_str()) == 0)
    {
        return true;
    }
    return CopyLink(from, to); // the library's copy would follow the link
}

bool CopyIfExists(const wxString& source, const wxString& target)
{
    if (access(source.fn_str(), F_OK) != 0)
    {
        return true;
    }
    // What stands at target is replaced, not written through: a dangling link there would
    // otherwise have root create its target.
    const NoteKind before = KindNotedAt(Bytes(target));
    RemoveUnnoted(target);
    if (wxCopyFile(source, target, false))
    {
        NoteEntry(Bytes(target),
                  before == NoteKind::None ? NoteAction::Created : NoteAction::Replaced);
        return true;
    }
    RemoveUnnoted(target); // a cut-off copy (a full disk) can be worse than none
    NoteRemoved(Bytes(target), before);
    return false;
}

// True when file is one of files, with the content it was written with.
bool IsUnchangedOneOf(const WrittenDigests& files, const std::string& file)
{
    const auto found = files.find(file);
    return found != files.end() && FileSha256(file) == found->second;
}

void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern,
                  const std::vector<wxString>& ownNames, const WrittenDigests& earlierFiles)
{
    wxArrayString files;
    for (const wxString& file : MatchingFiles(sourceDir, pattern))
    {
        const bool ownName =
            std::find(ownNames.begin(), ownNames.end(), FileNameOf(file)) != ownNames.end();
        if (ownName && IsUnchangedOneOf(earlierFiles, Bytes(file)))
        {
            // The earlier installation's own file, not the system's: it goes, as an uninstall
            // would have taken it, rather than pass for the system's file in the backup.
            RemoveIfExists(file);
            continue;
        }
        files.Add(file);
    }
    if (files.empty())
    {
        return;
    }
    MakeDirectories(backupDir); // a failure shows in the moves
    for (const wxString& file : files)
    {
        const wxString backup = backupDir + "/" + FileNameOf(file);
        if (MoveEntry(file, backup)) // outcome not checked otherwise
        {
            NoteBackup(Bytes(file), Bytes(backup), NoteAction::MovedToBackup);
        }
    }
}

void RestoreBackup(const wxString& backupDir, const wxString& systemDir, const wxString& pattern)
{
    if (!wxDirExists(backupDir) || !wxDirExists(systemDir))
    {
        return;
    }
    wxArrayString files;
    wxDir::GetAllFiles(backupDir, &files, pattern, wxDIR_FILES);
    for (const wxString& file : files)
    {
        const wxString target = systemDir + "/" + FileNameOf(file);
        RemoveIfExists(target);
        if (MoveEntry(file, target)) // failure ignored: the next entry follows
        {
            NoteBackup(Bytes(target), Bytes(file), NoteAction::Restored);
        }
    }
}

void UseOwnCreationMask()
{
    constexpr mode_t OwnCreationMask = 022;
    umask(OwnCreationMask);
}

bool MakeDir(const wxString& path)
{
    if (!wxMkdir(path, 0777))
    {
        return false;
    }
    NoteEntry(Bytes(path), NoteAction::Created);
    return true;
}

void MakeDirectories(const wxString& path)
{
    const std::string dir(path.fn_str());
    struct stat info;
    const bool made = dir.empty() || stat(dir.c_str(), &info) == 0; // the common case
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash             = dir.find('/', slash + 1))
    {
        if (!made)
        {
            MakeDirectory(dir.substr(0, slash)); // an existing part is fine
        }
        NoteKeptDirectory(dir.substr(0, slash));
    }
    if (!made)
    {
        MakeDirectory(dir);
    }
    NoteKeptDirectory(dir);
}

void RemoveEmptyDirectory(const wxString& path)
{
    if (rmdir(path.fn_str()) == 0) // fails, as meant, on anything but an empty directory
    {
        NoteRemoved(Bytes(path), NoteKind::Directory);
    }
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = write(fd, next, size);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CreatePendingFile(const std::string& path, unsigned mode, PendingFile& file)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    {
        errno = EISDIR; // the name is taken by what no file may replace
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        file.TemporaryPath = dir + TemporaryName();
        file.Fd            = open(file.TemporaryPath.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file.Fd < 0 && errno == EEXIST)
        {
            continue; // a name left by another run
        }
        if (file.Fd >= 0 && !OwnedByRootAsRoot(file.Fd))
        {
            DiscardPendingFile(file);
            return false;
        }
        return file.Fd >= 0;
    }
    return false;
}

bool ClosePendingFile(PendingFile& file)
{
    const int fd = file.Fd;
    file.Fd      = -1;
    if (close(fd) != 0)
    {
        DiscardPendingFile(file);
        return false;
    }
    return true;
}

bool PlacePendingFile(PendingFile& file, const std::string& path)
{
    if (rename(file.TemporaryPath.c_str(), path.c_str()) != 0)
    {
        DiscardPendingFile(file);
        return false;
    }
    return true;
}

void DiscardPendingFile(PendingFile& file)
{
    const int error = errno;
    if (file.Fd >= 0)
    {
        close(file.Fd);
        file.Fd = -1;
    }
    unlink(file.TemporaryPath.c_str());
    errno = error;
}

void SetFileTime(int fd, std::time_t time)
{
    const timespec times[2] = {
        {time, 0},
        {time, 0}
    };
    futimens(fd, times); // outcome ignored
}

void MakeLink(const wxString& target, const wxString& link)
{
    if (symlink(target.fn_str(), link.fn_str()) == 0) // outcome ignored otherwise
    {
        NoteEntry(Bytes(link), NoteAction::Created);
    }
}

void SetMode(const wxString& path, int mode)
{
    chmod(path.fn_str(), static_cast<mode_t>(mode)); // outcome not checked
}

void DescribeOpenFile(int fd, WrittenFile& written)
{
    struct stat info;
    if (fstat(fd, &info) == 0)
    {
        written.Size = static_cast<std::int64_t>(info.st_size);
        written.Mode = info.st_mode & 07777;
        written.Uid  = static_cast<int>(info.st_uid);
        written.Gid  = static_cast<int>(info.st_gid);
    }
}

void NoteWrittenFile(const std::string& path, bool replaced, const WrittenFile& written)
{
    if (!Noting(path))
    {
        return;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", written.Mode);
    ChangeNote change;
    change.kind   = NoteKind::File;
    change.action = replaced ? NoteAction::Replaced : NoteAction::Created;
    change.path   = path;
    change.size   = written.Size;
    change.sha256 = written.Sha256;
    change.mode   = mode;
    change.uid    = written.Uid;
    change.gid    = written.Gid;
    ActiveNotes->Note(change);
}

void NoteBuiltFiles(const wxString& dir, const wxString& pattern)
{
    for (const wxString& file : MatchingFiles(dir, pattern))
    {
        NoteEntry(Bytes(file), NoteAction::Built);
    }
}

void KeepRecorded(const wxString& path)
{
    NoteKeptEntries(Bytes(path));
}

void RemoveCreatedEntries(std::vector<std::string> created, Log& log)
{
    // Reverse order of a sorted list puts every entry before the directory holding it.
    std::sort(created.rbegin(), created.rend());
    for (const std::string& path : created)
    {
        const wxString name(path.c_str(), wxConvFile);
        if (!EntryExists(name))
        {
            continue;
        }
        RemoveIfExists(name);
        if (EntryExists(name) && !IsRealDirectory(name))
        {
            WriteLogLine(log, "Couldn't remove %s", name);
        }
    }
}

std::vector<std::string> StaleTemporaries(const std::string& dir)
{
    std::vector<std::string> stale;
    DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
    if (!stream)
    {
        return stale;
    }
    const std::string prefix = dir.empty() ? "" : dir + "/";
    while (const dirent* entry = readdir(stream))
    {
        const std::string name = entry->d_name;
        const pid_t owner      = TemporaryOwner(name);
        struct stat info;
        if (owner > 0 && lstat((prefix + name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            (geteuid() != 0 || info.st_uid == 0) && ProcessGone(owner))
        {
            stale.push_back(prefix + name);
        }
    }
    closedir(stream);
    std::sort(stale.begin(), stale.end());
    return stale;
}

void RemoveStaleTemporaries(const std::vector<std::string>& dirs, Log& log)
{
    for (const std::string& dir : dirs)
    {
        for (const std::string& path : StaleTemporaries(dir))
        {
            if (unlink(path.c_str()) == 0)
            {
                WriteLogLine(log, "removed %s, left by a run that was killed",
                             wxString(path.c_str(), wxConvFile));
            }
        }
    }
}
