// The record of one run, written line by line as the run goes.
#include "record/InstallRecord.h"

#include "record/RecordLine.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using nlohmann::json;

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// path made absolute against the working directory; the payload's first target is relative.
std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
    {
        return path;
    }
    char* dir                = getcwd(nullptr, 0);
    const std::string result = dir ? std::string(dir) + "/" + path : path;
    free(dir);
    return result;
}

} // namespace

InstallRecord::InstallRecord(const std::string& filePath, Log& runLog) : path(filePath), log(runLog)
{
}

InstallRecord::~InstallRecord()
{
    CloseFile();
}

void InstallRecord::Begin(const RecordHeader& header)
{
    if (const std::optional<RecordFile> previous = ReadRecord(path))
    {
        previousFold  = FoldRecord(previous->changes);
        foundPrevious = true;
    }
    Add(HeaderJson(header));
}

bool InstallRecord::Notes(const std::string& filePath) const
{
    return filePath != path;
}

// True when the directory at path, which this run keeps, is one the earlier installation made
// and this run has not noted yet.
bool InstallRecord::KeptDirectoryToNote(const std::string& dirPath) const
{
    const auto earlier = previousFold.find(dirPath);
    return earlier != previousFold.end() && earlier->second.kind == NoteKind::Directory &&
           noted.count(dirPath) == 0;
}

void InstallRecord::Note(const ChangeNote& given)
{
    ChangeNote change = given;
    if (change.action == NoteAction::KeptBelow)
    {
        NoteKeptEntries(change.path);
        return;
    }
    if (change.action == NoteAction::Kept)
    {
        if (!KeptDirectoryToNote(change.path))
        {
            return;
        }
        change.action = NoteAction::Replaced;
    }
    ++notedChanges;
    change.path = Absolute(change.path);
    noted.insert(change.path);
    change.backup = Absolute(change.backup);
    if (change.kind == NoteKind::Backup && change.action == NoteAction::Restored)
    {
        restored.insert(change.path);
    }
    if (change.kind == NoteKind::File || change.kind == NoteKind::Directory ||
        change.kind == NoteKind::Link)
    {
        if (change.action == NoteAction::Created)
        {
            created.insert(change.path);
        }
        else if (change.action == NoteAction::Removed)
        {
            created.erase(change.path);
        }
    }
    Add(ToJson(change));
}

void InstallRecord::End(int exitCode)
{
    Add(EndJson(std::time(nullptr), exitCode));
}

void InstallRecord::Add(const json& line)
{
    const std::string text = LineText(line);
    if (!file)
    {
        waitingLines.push_back(text);
        OpenWithLinesSoFar();
        return;
    }
    // A deleted file takes the line too: it is the copy a file made anew starts from.
    if (std::fputs(text.c_str(), file) < 0 || std::fflush(file) != 0)
    {
        WriteFailed();
    }
    if (!FileIsCurrent())
    {
        OpenWithLinesSoFar();
    }
}

// Notes again, as the earlier installation recorded them, its entries at path and below that are
// still there.
void InstallRecord::NoteKeptEntries(const std::string& dirPath)
{
    struct stat info;
    for (auto entry = previousFold.lower_bound(dirPath);
         entry != previousFold.end() && entry->first.compare(0, dirPath.size(), dirPath) == 0;
         ++entry)
    {
        const std::string& entryPath = entry->first;
        const bool below = entryPath.size() == dirPath.size() || entryPath[dirPath.size()] == '/';
        if (below && lstat(entryPath.c_str(), &info) == 0)
        {
            ++notedChanges; // kept, so not among what this run created
            noted.insert(entryPath);
            Add(ToJson(entry->second));
        }
    }
}

WrittenDigests InstallRecord::EarlierWrittenFiles() const
{
    WrittenDigests files;
    for (const auto& [filePath, change] : previousFold)
    {
        if (IsWrittenFile(change) && restored.count(filePath) == 0)
        {
            files[filePath] = change.sha256;
        }
    }
    return files;
}

std::vector<std::string> InstallRecord::CreatedPaths() const
{
    return std::vector<std::string>(created.begin(), created.end());
}

// True when the file is open and still has a name; when it has none, its directory is not made
// a place for the record again.
bool InstallRecord::FileIsCurrent()
{
    struct stat info;
    if (!file || fstat(fileno(file), &info) != 0)
    {
        return false;
    }
    if (info.st_nlink > 0)
    {
        return true;
    }
    abandonedDir = fileDir;
    return false;
}

// Makes the file in its directory, if that exists and was not abandoned, with the lines so far:
// those waiting, or those of the file deleted under the record, which is closed then.
bool InstallRecord::OpenWithLinesSoFar()
{
    struct stat dir;
    if (stat(ParentOf(path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) ||
        (abandonedDir && *abandonedDir == std::make_pair(dir.st_dev, dir.st_ino)))
    {
        return false; // the lines wait for the directory
    }
    // Read and write: should it be deleted, a file made anew starts from its lines.
    // Anything but a plain file there (a FIFO, a device) is not written to, nor waited on.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0))
    {
        close(fd);
        fd = -1;
    }
    FILE* made = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!made)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        WriteFailed();
        return false;
    }
    if (!WriteLinesSoFar(made) || std::fflush(made) != 0)
    {
        WriteFailed();
    }
    CloseFile();
    file    = made;
    fileDir = {dir.st_dev, dir.st_ino};
    waitingLines.clear();
    waitingLines.shrink_to_fit();
    return true;
}

bool InstallRecord::WriteLinesSoFar(FILE* to)
{
    bool written = true;
    for (const std::string& line : waitingLines)
    {
        written = written && std::fputs(line.c_str(), to) >= 0;
    }
    if (!file)
    {
        return written;
    }
    char block[1 << 16];
    off_t at = 0;
    for (ssize_t got; (got = pread(fileno(file), block, sizeof block, at)) > 0; at += got)
    {
        written = written && std::fwrite(block, 1, got, to) == static_cast<std::size_t>(got);
    }
    return written;
}

void InstallRecord::CloseFile()
{
    if (file)
    {
        std::fclose(file); // every line was flushed when it was written
        file = nullptr;
    }
}

void InstallRecord::WriteFailed()
{
    if (!failureLogged)
    {
        failureLogged = true;
        WriteLogLine(log, "Couldn't write file %s", wxString(path.c_str(), wxConvFile));
    }
}
