// Every change the installer makes to the file system outside setup.log goes through the
// functions here and in TextFiles.cpp; links are never followed.
#include "host/Files.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

bool IsSymbolicLink(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// True when path itself (not a link to one) is a directory.
bool IsRealDirectory(const wxString& path)
{
    struct stat info;
    return lstat(path.fn_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
    rmdir(dir.fn_str()); // failure ignored: what could not be emptied stays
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
    if (IsRealDirectory(path))
    {
        rmdir(path.fn_str()); // failure ignored: a directory that is not empty stays
    }
    else
    {
        unlink(path.fn_str()); // failure ignored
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
    RemoveIfExists(target);
    if (wxCopyFile(source, target, false))
    {
        return true;
    }
    RemoveIfExists(target); // a cut-off copy (a full disk) can be worse than none
    return false;
}

void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern)
{
    const wxArrayString files = MatchingFiles(sourceDir, pattern);
    if (files.empty())
    {
        return;
    }
    wxFileName::Mkdir(backupDir, 0777, wxPATH_MKDIR_FULL); // a failure shows in the moves
    for (const wxString& file : files)
    {
        MoveEntry(file, backupDir + "/" + FileNameOf(file)); // outcome not checked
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
        MoveEntry(file, target); // failure ignored: the next entry follows
    }
}

bool MakeDir(const wxString& path)
{
    return wxMkdir(path, 0777);
}

void MakeDirectories(const wxString& path)
{
    const std::string dir(path.fn_str());
    struct stat info;
    if (dir.empty() || stat(dir.c_str(), &info) == 0)
    {
        return; // one look for the common case of a directory made before
    }
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash             = dir.find('/', slash + 1))
    {
        mkdir(dir.substr(0, slash).c_str(), 0777); // an existing part is fine
    }
    mkdir(dir.c_str(), 0777);
}

void RemoveEmptyDirectory(const wxString& path)
{
    rmdir(path.fn_str()); // fails, as meant, on anything but an empty directory
}

int CreateOrTruncateFile(const std::string& path, unsigned mode)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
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
    symlink(target.fn_str(), link.fn_str()); // outcome ignored
}

void SetMode(const wxString& path, int mode)
{
    chmod(path.fn_str(), static_cast<mode_t>(mode)); // outcome not checked
}
