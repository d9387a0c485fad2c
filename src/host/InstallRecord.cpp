// The install record: one JSON line per change an installation made, written as it happens
// into the installation directory, read back by the next installation and by a verification.
#include "host/InstallRecord.h"

#include "host/PathText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns changes to the file system into JSON lines and back, and from an old record works out what
// an installation should have left in place. The free Note functions describe an entry and hand it
// to ActiveRecord, whose Note makes paths absolute and passes the line to Add, which writes it to
// the file or keeps it waiting. On the way back ReadRecord parses the lines and FoldRecord reduces
// them to one expected entry per path. Begin must come before other notes, since it reads the old
// record that the new one then overwrites. ActiveRecord is null until set elsewhere, and nothing
// is noted while it is.
InstallRecord* ActiveRecord = nullptr;

namespace
{

using nlohmann::json;

constexpr int RecordVersion = 1;

// Permission bits as four octal digits, "0644".
std::string ModeText(mode_t mode)
{
    char text[8];
    // The mask drops the file type bits: 0100644 becomes 0644. What is left has four octal digits
    // at most, so it fits text with its terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string HexOf(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t n = 0; n < count; ++n)
    {
        // The high half of the byte comes first: 0xa7 gives "a7".
        hex += digits[bytes[n] >> 4];
        hex += digits[bytes[n] & 15];
    }
    return hex;
}

// The text of the link at path; empty when it cannot be read.
std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminator, so the returned length decides where the string ends.
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

void SetOwnerAndMode(RecordChange& change, const struct stat& info)
{
    change.mode = ModeText(info.st_mode);
    change.uid  = static_cast<int>(info.st_uid);
    change.gid  = static_cast<int>(info.st_gid);
}

// A text as the record keeps it: a JSON string when it is UTF-8, as paths nearly always are;
// otherwise, so that no byte is lost, the array of its bytes' values.
json TextJson(const std::string& value)
{
    if (IsValidUtf8(value))
    {
        return value;
    }
    json bytes = json::array();
    for (const unsigned char byte : value)
    {
        bytes.push_back(byte);
    }
    return bytes;
}

void PutText(json& line, const char* key, const std::string& value)
{
    if (!value.empty())
    {
        line[key] = TextJson(value);
    }
}

template <typename T> void PutNumber(json& line, const char* key, const std::optional<T>& value)
{
    // Tests for presence, not for zero: uid 0 or status 0 is written.
    if (value)
    {
        line[key] = *value;
    }
}

// The text at key, in either form TextJson writes; empty when it is neither.
std::string TextAt(const json& line, const char* key)
{
    const auto found = line.find(key);
    if (found == line.end())
    {
        return std::string();
    }
    if (found->is_string())
    {
        return found->get<std::string>();
    }
    std::string bytes;
    if (!found->is_array())
    {
        return bytes;
    }
    for (const json& byte : *found)
    {
        if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
        {
            return std::string();
        }
        bytes += static_cast<char>(byte.get<unsigned>());
    }
    return bytes;
}

template <typename T> std::optional<T> NumberAt(const json& line, const char* key)
{
    const auto found = line.find(key);
    if (found == line.end() || !found->is_number_integer())
    {
        return std::nullopt;
    }
    return found->get<T>();
}

// Bounds of a line that is read at all: longer or deeper lines are damaged.
constexpr std::size_t MaxLineBytes = 1 << 20;
constexpr int MaxLineDepth         = 64;

// True when the arrays and objects of the JSON text nest no deeper than MaxLineDepth; brackets
// inside strings do not count. Looked at before parsing, so that nothing that works on the
// parsed value (a copy, a comparison, the destructor) goes as deep as the input.
bool NestsWithinBounds(const std::string& text)
{
    int depth     = 0;
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        const char c = text[at];
        if (inString)
        {
            if (c == '\\')
            {
                ++at; // the escaped character is no quote
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if ((c == '[' || c == '{') && ++depth > MaxLineDepth)
        {
            return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return true;
}

// The object on one line of a record; a discarded value when the line is not one.
json ParseLine(const std::string& text)
{
    if (!NestsWithinBounds(text))
    {
        return json(json::value_t::discarded);
    }
    json line = json::parse(text, nullptr, false);
    if (!line.is_object())
    {
        return json(json::value_t::discarded);
    }
    return line;
}

// A record opened for reading: only a plain file, never through a link, and never waiting for a
// writer of a FIFO; lines handed out one at a time.
class RecordReader
{
public:
    explicit RecordReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat info;
        if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
        {
            close(fd);
            fd = -1;
        }
    }
    ~RecordReader()
    {
        if (fd >= 0)
        {
            close(fd);
        }
    }

    bool Opened() const
    {
        return fd >= 0;
    }

    // The next line without its line feed; false at the end of the file or on a read error. A
    // line longer than MaxLineBytes comes out empty, which no parser takes for a line.
    bool NextLine(std::string& line)
    {
        line.clear();
        bool tooLong = false;
        bool any     = false;
        for (;;)
        {
            if (next == end && !Fill())
            {
                return any; // a last line without its line feed counts
            }
            any                     = true;
            const char* from        = buffer + next;
            const void* feed        = std::memchr(from, '\n', end - next);
            const std::size_t count = feed ? static_cast<const char*>(feed) - from : end - next;
            if (!tooLong && line.size() + count <= MaxLineBytes)
            {
                line.append(from, count);
            }
            else
            {
                tooLong = true;
                line.clear();
            }
            next += count;
            if (feed)
            {
                ++next;
                return true;
            }
        }
    }

private:
    bool Fill()
    {
        ssize_t got;
        do
        {
            got = read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        next = 0;
        end  = got > 0 ? static_cast<std::size_t>(got) : 0;
        return got > 0;
    }

    int fd;
    char buffer[1 << 16];
    std::size_t next = 0, end = 0;

    RecordReader(const RecordReader&)            = delete;
    RecordReader& operator=(const RecordReader&) = delete;
};

bool IsExpecting(const std::string& action)
{
    return action == "created" || action == "replaced" || action == "built" || action == "edited";
}

std::string LineText(const json& line)
{
    // Paths are bytes; one that is no UTF-8 is written with replacement characters, not refused.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/opt/a/log" gives "/opt/a", "/log" gives "/", and "log" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// path made absolute against the working directory; the payload's first target is relative.
std::string Absolute(const std::string& path)
{
    // An empty path stays empty, so a change without a backup place or a command without a path
    // does not come to name the working directory.
    if (path.empty() || path[0] == '/')
    {
        return path;
    }
    // With a null buffer getcwd allocates the result, hence the free, which accepts null too. If
    // it fails, the path stays relative.
    char* dir                = getcwd(nullptr, 0);
    const std::string result = dir ? std::string(dir) + "/" + path : path;
    free(dir);
    return result;
}

// True when the entry, as a record has it at its end, is a plain file the installation wrote.
bool IsWrittenFile(const RecordChange& change)
{
    // Entries folded as "edited" or "built" do not count, nor does a file in its backup place,
    // whose kind is "backup".
    return change.kind == "file" && (change.action == "created" || change.action == "replaced") &&
           !change.sha256.empty();
}

std::string KindOf(const struct stat& info)
{
    return S_ISLNK(info.st_mode) ? "link" : S_ISDIR(info.st_mode) ? "directory" : "file";
}

} // namespace

std::optional<RecordFile> ReadRecord(const std::string& path)
{
    RecordReader input(path);
    std::string text;
    if (!input.Opened() || !input.NextLine(text))
    {
        return std::nullopt;
    }
    RecordFile record;
    record.header = ParseLine(text);
    if (record.header.is_discarded() || TextAt(record.header, "type") != "header")
    {
        return std::nullopt;
    }
    for (std::size_t number = 2; input.NextLine(text); ++number)
    {
        const json line        = ParseLine(text);
        const std::string type = line.is_discarded() ? std::string() : TextAt(line, "type");
        if (record.end || (type != "change" && type != "end"))
        {
            record.damagedLines.push_back(number); // nothing may follow the run's end
        }
        else if (!record.damagedLines.empty())
        {
            continue; // after a damaged line nothing can be trusted to follow on
        }
        else if (type == "end")
        {
            record.end = line;
        }
        else
        {
            record.changes.push_back(ChangeFromJson(line));
        }
    }
    return record;
}

std::map<std::string, RecordChange> FoldRecord(const std::vector<RecordChange>& changes)
{
    std::map<std::string, RecordChange> expected;
    for (const RecordChange& change : changes)
    {
        if (change.kind == "command")
        {
            continue;
        }
        if (change.kind == "backup")
        {
            // A move to backup empties the original path and expects the file at its backup place;
            // another backup action, such as a restore, drops both. Example: moving /etc/x to /b/x
            // expects /b/x, creating /etc/x then adds that, and restoring the backup leaves
            // neither expected.
            expected.erase(change.path);
            if (change.action == "moved-to-backup")
            {
                expected[change.backup] = change;
            }
            else
            {
                expected.erase(change.backup);
            }
        }
        else if (IsExpecting(change.action))
        {
            // The latest entry for a path wins: a file created and then edited is held as "edited"
            // only.
            expected[change.path] = change;
        }
        else
        {
            expected.erase(change.path);
        }
    }
    return expected;
}

std::string FileSha256(const std::string& path)
{
    return FileSha256Of(path, O_NOFOLLOW);
}

std::string FileSha256Through(const std::string& path)
{
    return FileSha256Of(path, 0);
}

std::string FileSha256Of(const std::string& path, int openFlags)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0)
    {
        return std::string();
    }
    struct stat info;
    bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Sha256 digest;
    char block[65536];
    while (readable)
    {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            readable = got == 0;
            break;
        }
        digest.Update(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return readable ? digest.HexDigest() : std::string();
}

json ToJson(const RecordChange& change)
{
    json line = {
        {"type",   "change"             },
        {"kind",   change.kind          },
        {"action", change.action        },
        {"path",   TextJson(change.path)}
    };
    PutNumber(line, "size", change.size);
    PutText(line, "sha256", change.sha256);
    PutText(line, "mode", change.mode);
    PutNumber(line, "uid", change.uid);
    PutNumber(line, "gid", change.gid);
    PutText(line, "target", change.target);
    PutText(line, "backup", change.backup);
    if (change.kind == "command")
    {
        line["command"] = TextJson(change.command);
    }
    PutNumber(line, "status", change.status);
    PutText(line, "by", change.by);
    return line;
}

RecordChange ChangeFromJson(const json& line)
{
    // The keys must match those ToJson writes. A missing one leaves its field empty and raises no
    // error, so a key renamed on one side only would lose its value silently.
    RecordChange change;
    change.kind    = TextAt(line, "kind");
    change.action  = TextAt(line, "action");
    change.path    = TextAt(line, "path");
    change.size    = NumberAt<std::int64_t>(line, "size");
    change.sha256  = TextAt(line, "sha256");
    change.mode    = TextAt(line, "mode");
    change.target  = TextAt(line, "target");
    change.backup  = TextAt(line, "backup");
    change.command = TextAt(line, "command");
    change.by      = TextAt(line, "by");
    change.uid     = NumberAt<int>(line, "uid");
    change.gid     = NumberAt<int>(line, "gid");
    change.status  = NumberAt<int>(line, "status");
    return change;
}

Sha256::Sha256()
{
    sha256_init(&context);
}

void Sha256::Update(const void* bytes, std::size_t count)
{
    sha256_update(&context, count, static_cast<const std::uint8_t*>(bytes));
}

std::string Sha256::HexDigest()
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    // A HexDigest called again without an Update between gives the digest of no input, not the
    // earlier one.
    sha256_digest(&context, sizeof digest, digest); // starts the context anew
    return HexOf(digest, sizeof digest);
}

std::string RecordTime(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

json HeaderJson(const RecordHeader& header)
{
    return {
        {"type",           "header"                  },
        {"record_version", RecordVersion             },
        {"program",        "setup"                   },
        {"version",        header.version            },
        {"title",          header.title              },
        {"kernel",         header.kernel             },
        {"machine",        header.machine            },
        {"options",        header.options            },
        {"started",        RecordTime(header.started)},
        {"run_id",         header.runId              },
        {"package",        header.package            },
        {"components",     header.components         },
    };
}

RecordChange DescribeEntry(const std::string& path, const std::string& action)
{
    RecordChange change;
    change.action = action;
    change.path   = path;
    struct stat info;
    // lstat looks at the link itself, so a dangling one is still described. On failure kind stays
    // empty, which NoteEntry takes as nothing to note.
    if (lstat(path.c_str(), &info) != 0)
    {
        return change;
    }
    if (S_ISLNK(info.st_mode))
    {
        change.kind   = "link";
        change.target = LinkTarget(path);
        return change;
    }
    change.kind = S_ISDIR(info.st_mode) ? "directory" : "file";
    SetOwnerAndMode(change, info);
    // Devices, sockets and the like are of kind "file" as well, but get neither size nor digest.
    if (S_ISREG(info.st_mode))
    {
        change.size   = static_cast<std::int64_t>(info.st_size);
        change.sha256 = FileSha256(path);
    }
    return change;
}

InstallRecord::InstallRecord(const std::string& filePath, Log& runLog) : path(filePath), log(runLog)
{
}

InstallRecord::~InstallRecord()
{
    // Adds no end line: a run that never reached End leaves a record without one, and its
    // RecordFile has an empty end.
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

void InstallRecord::NoteKept(const std::string& path)
{
    const auto earlier = previousFold.find(path);
    if (earlier == previousFold.end() || earlier->second.kind != "directory" || noted.count(path))
    {
        return;
    }
    const RecordChange change = DescribeEntry(path, "replaced");
    if (change.kind == "directory")
    {
        Note(change);
    }
}

void InstallRecord::NoteKeptEntries(const std::string& path)
{
    struct stat info;
    for (auto entry = previousFold.lower_bound(path);
         entry != previousFold.end() && entry->first.compare(0, path.size(), path) == 0; ++entry)
    {
        const std::string& entryPath = entry->first;
        const bool below = entryPath.size() == path.size() || entryPath[path.size()] == '/';
        if (below && lstat(entryPath.c_str(), &info) == 0)
        {
            ++notedChanges; // kept, so not among what this run created
            noted.insert(entryPath);
            Add(ToJson(entry->second));
        }
    }
}

void InstallRecord::Note(RecordChange change)
{
    ++notedChanges;
    change.path = Absolute(change.path);
    noted.insert(change.path);
    change.backup = Absolute(change.backup);
    if (change.kind == "backup" && change.action == "restored")
    {
        restored.insert(change.path);
    }
    if (change.kind == "file" || change.kind == "directory" || change.kind == "link")
    {
        if (change.action == "created")
        {
            created.insert(change.path);
        }
        else if (change.action == "removed")
        {
            created.erase(change.path);
        }
    }
    Add(ToJson(change));
}

void InstallRecord::End(int exitCode)
{
    Add({
        {"type",  "end"                         },
        {"ended", RecordTime(std::time(nullptr))},
        {"exit",  exitCode                      }
    });
}

void InstallRecord::Add(const json& line)
{
    const std::string text = LineText(line);
    if (!file)
    {
        // The line joins the waiting ones before the file is tried, so a file made now already
        // contains it.
        waitingLines.push_back(text);
        OpenWithLinesSoFar();
        return;
    }
    // A deleted file takes the line too: it is the copy a file made anew starts from.
    if (std::fputs(text.c_str(), file) < 0 || std::fflush(file) != 0)
    {
        WriteFailed();
    }
    // Checked after the write, so the newest line is in the old file and is copied along with the
    // rest, once.
    if (!FileIsCurrent())
    {
        OpenWithLinesSoFar();
    }
}

bool InstallRecord::IsPreviousInstallationFile(const std::string& filePath) const
{
    const auto found = previousFold.find(filePath);
    return found != previousFold.end() && restored.count(filePath) == 0 &&
           IsWrittenFile(found->second) && FileSha256(filePath) == found->second.sha256;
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
    // A deleted file has a link count of 0 while it is still open. A renamed one keeps its name
    // count and remains current.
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
    // Without a file the waiting lines are all there is; with one they are empty and the lines
    // come from the file. So just one of the two sources has content.
    if (!file)
    {
        return written;
    }
    char block[1 << 16];
    off_t at = 0;
    // pread takes its own offset and leaves the position of the old file alone. A file of 150000
    // bytes comes in blocks of 65536, 65536 and 18928, then 0 ends the loop.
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

void NoteChange(const RecordChange& change)
{
    if (ActiveRecord)
    {
        ActiveRecord->Note(change);
    }
}

bool Recording(const std::string& path)
{
    // Compares the text of the paths, so path has to be spelled as FilePath returns it to be
    // recognised as the record.
    return ActiveRecord && path != ActiveRecord->FilePath();
}

std::string RecordedKind(const std::string& path)
{
    struct stat info;
    // To be asked before a removal, as afterwards lstat finds nothing; the answer is what
    // NoteRemoved takes as kind.
    return Recording(path) && lstat(path.c_str(), &info) == 0 ? KindOf(info) : std::string();
}

void NoteEntry(const std::string& path, const std::string& action)
{
    if (!Recording(path))
    {
        return;
    }
    const RecordChange change = DescribeEntry(path, action);
    if (!change.kind.empty())
    {
        ActiveRecord->Note(change);
    }
}

std::vector<std::string> FileDirsRecorded(const std::map<std::string, RecordChange>& fold)
{
    std::set<std::string> dirs;
    for (const auto& [path, change] : fold)
    {
        const std::size_t slash = path.rfind('/');
        if (change.kind == "file" && slash != std::string::npos && slash > 0)
        {
            dirs.insert(path.substr(0, slash));
        }
    }
    return std::vector<std::string>(dirs.begin(), dirs.end());
}

void NoteKeptDirectory(const std::string& path)
{
    if (Recording(path))
    {
        ActiveRecord->NoteKept(path);
    }
}

void NoteKeptEntries(const std::string& path)
{
    if (Recording(path))
    {
        ActiveRecord->NoteKeptEntries(path);
    }
}

void NoteLogFile(const std::string& path)
{
    if (!Recording(path))
    {
        return;
    }
    RecordChange change = DescribeEntry(path, "created");
    if (change.kind == "file")
    {
        change.size.reset();
        change.sha256.clear();
        ActiveRecord->Note(change);
    }
}

void NoteRemoved(const std::string& path, const std::string& kind)
{
    struct stat info;
    // If lstat still finds an entry, the removal failed and nothing is noted, so the path remains
    // in created and in the folded state.
    if (kind.empty() || !Recording(path) || lstat(path.c_str(), &info) == 0)
    {
        return;
    }
    RecordChange change;
    change.kind   = kind;
    change.action = "removed";
    change.path   = path;
    ActiveRecord->Note(change);
}

void NoteCommandRun(const std::string& commandLine, int status)
{
    // Tests the pointer alone, because a command has no path that Recording could compare.
    if (!ActiveRecord)
    {
        return;
    }
    RecordChange change;
    change.kind    = "command";
    change.action  = "ran";
    change.command = commandLine;
    change.status  = status;
    ActiveRecord->Note(change);
}
