// An install record read back, and folded into the state the runs it tells of left.
#include "record/RecordFile.h"

#include "record/RecordLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using nlohmann::json;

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

bool IsExpecting(NoteAction action)
{
    return action == NoteAction::Created || action == NoteAction::Replaced ||
           action == NoteAction::Built || action == NoteAction::Edited;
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
    if (record.header.is_discarded() || LineType(record.header) != "header")
    {
        return std::nullopt;
    }
    for (std::size_t number = 2; input.NextLine(text); ++number)
    {
        const json line        = ParseLine(text);
        const std::string type = line.is_discarded() ? std::string() : LineType(line);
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

std::map<std::string, ChangeNote> FoldRecord(const std::vector<ChangeNote>& changes)
{
    std::map<std::string, ChangeNote> expected;
    for (const ChangeNote& change : changes)
    {
        if (change.kind == NoteKind::Command)
        {
            continue;
        }
        if (change.kind == NoteKind::Backup)
        {
            expected.erase(change.path);
            if (change.action == NoteAction::MovedToBackup)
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
            expected[change.path] = change;
        }
        else
        {
            expected.erase(change.path);
        }
    }
    return expected;
}

std::vector<std::string> FileDirsRecorded(const std::map<std::string, ChangeNote>& fold)
{
    std::set<std::string> dirs;
    for (const auto& [path, change] : fold)
    {
        const std::size_t slash = path.rfind('/');
        if (change.kind == NoteKind::File && slash != std::string::npos && slash > 0)
        {
            dirs.insert(path.substr(0, slash));
        }
    }
    return std::vector<std::string>(dirs.begin(), dirs.end());
}

bool IsWrittenFile(const ChangeNote& change)
{
    return change.kind == NoteKind::File &&
           (change.action == NoteAction::Created || change.action == NoteAction::Replaced) &&
           !change.sha256.empty();
}
