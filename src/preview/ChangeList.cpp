// What a run changed below an overlaid directory, told from the overlay's upper layer.
#include "preview/ChangeList.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>

// Paths stay bytes here: the names come from the kernel as they are and need not be valid in
// the operator's locale. They become text only when a line is formatted.

namespace
{

constexpr int PathColumn = 58; // the width the demo's change list pads paths to

// Uses lstat, so a link is judged as itself and a dangling one still exists. Any lstat error, not
// just a missing path, gives false and leaves info unset.
bool Exists(const std::string& path, struct stat& info)
{
    return lstat(path.c_str(), &info) == 0;
}

// False for a link to a directory, which keeps the walk from following links out of the layers or
// round in a loop.
bool IsRealDir(const std::string& path)
{
    struct stat info;
    return Exists(path, info) && S_ISDIR(info.st_mode);
}

// The names in dir, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> EntryNames(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    if (!stream)
    {
        return names;
    }
    // The whole directory is read and closed before the caller descends, so a deep tree does not
    // hold one open stream per level.
    while (const dirent* entry = readdir(stream))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

std::string LinkTarget(const std::string& path)
{
    std::string target(4096, '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], target.size());
    // readlink writes no terminating zero, so the returned length is what cuts the buffer to the
    // target.
    return length < 0 ? std::string() : target.substr(0, static_cast<size_t>(length));
}

// The mask drops the file type but keeps setuid, setgid and sticky: 0100644 gives "644", 041777
// gives "1777".
std::string Octal(mode_t mode)
{
    char text[16];
    snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string DeviceNumbers(dev_t device)
{
    char text[32];
    snprintf(text, sizeof text, "%u:%u", major(device), minor(device));
    return text;
}

// True when both regular files hold the same bytes.
bool SameContent(const std::string& first, const std::string& second)
{
    FILE* a   = fopen(first.c_str(), "rb");
    FILE* b   = fopen(second.c_str(), "rb");
    bool same = a && b;
    while (same)
    {
        char blockA[65536], blockB[65536];
        const size_t gotA = fread(blockA, 1, sizeof blockA, a);
        const size_t gotB = fread(blockB, 1, sizeof blockB, b);
        // The counts are compared first, so std::equal only sees blocks of equal length. When one
        // file ends earlier the counts differ and same turns false; when both end together gotA is
        // 0 and the loop stops with same still true.
        same              = gotA == gotB && std::equal(blockA, blockA + gotA, blockB);
        if (gotA == 0)
        {
            break;
        }
    }
    if (a)
    {
        fclose(a);
    }
    if (b)
    {
        fclose(b);
    }
    return same;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return Exists(path, info) && S_ISREG(info.st_mode);
}

class LayerWalk
{
public:
    explicit LayerWalk(const LayerViews& views) : views(views) {}

    // Every change below the upper directory relative (empty for the top).
    void VisitUpper(const std::string& relative)
    {
        for (const std::string& name : EntryNames(views.upperDir + relative))
        {
            VisitEntry(relative + "/" + name);
        }
    }

    std::vector<Change> changes;

private:
    // An entry of the upper layer: written, replaced, removed (a whiteout) or only a parent.
    void VisitEntry(const std::string& relative)
    {
        const std::string now         = views.mergedDir + relative;
        const std::string before      = views.lowerDir + relative;
        const std::string shapeNow    = ShapeOf(now);
        const std::string shapeBefore = ShapeOf(before);
        if (shapeNow.empty())
        {
            if (!shapeBefore.empty())
            {
                Add(ChangeKind::Removed, relative, std::string());
            }
            return;
        }
        if (shapeBefore.empty())
        {
            AddNewTree(relative, shapeNow);
            return;
        }
        if (shapeNow != shapeBefore ||
            (IsRegularFile(now) && IsRegularFile(before) && !SameContent(now, before)))
        {
            Add(ChangeKind::Changed, relative, shapeNow);
        }
        if (IsRealDir(now) && IsRealDir(before))
        {
            AddVanishedEntries(relative); // an opaque directory hides all that lay below it
            VisitUpper(relative);
        }
    }

    // A new entry and, for a directory, everything the run sees below it now.
    void AddNewTree(const std::string& relative, const std::string& shape)
    {
        Add(ChangeKind::Added, relative, shape);
        const std::string now = views.mergedDir + relative;
        if (!IsRealDir(now))
        {
            return;
        }
        for (const std::string& name : EntryNames(now))
        {
            const std::string child = relative + "/" + name;
            AddNewTree(child, ShapeOf(views.mergedDir + child));
        }
    }

    // Compares one level only; a removed directory gets a single record and its former contents
    // none. An entry with its own whiteout is recorded here and again by VisitEntry.
    void AddVanishedEntries(const std::string& relative)
    {
        for (const std::string& name : EntryNames(views.lowerDir + relative))
        {
            struct stat info;
            if (!Exists(views.mergedDir + relative + "/" + name, info))
            {
                Add(ChangeKind::Removed, relative + "/" + name, std::string());
            }
        }
    }

    void Add(ChangeKind kind, const std::string& relative, const std::string& shape)
    {
        changes.push_back({kind, views.mountPoint + relative, shape});
    }

    // A reference, so the caller's views must outlive the walk.
    const LayerViews& views;
};

char Sign(ChangeKind kind)
{
    switch (kind)
    {
    case ChangeKind::Added:
        return '+';
    case ChangeKind::Changed:
        return '~';
    case ChangeKind::Removed:
        break;
    }
    return '-';
}

// Bytes as text: the locale's encoding, else byte for byte, so no name is ever lost.
wxString AsText(const std::string& bytes)
{
    wxString text(bytes.c_str(), wxConvLibc, bytes.size());
    if (text.empty() && !bytes.empty())
    {
        text = wxString(bytes.c_str(), wxConvISO8859_1, bytes.size());
    }
    return text;
}

} // namespace

std::string ShapeOf(const std::string& path)
{
    struct stat info;
    if (!Exists(path, info))
    {
        return std::string();
    }
    const std::string mode = Octal(info.st_mode);
    switch (info.st_mode & S_IFMT)
    {
    case S_IFLNK:
        return "link -> " + LinkTarget(path);
    case S_IFDIR:
        return "dir " + mode;
    case S_IFREG:
        return "file " + mode + " " + std::to_string(static_cast<long long>(info.st_size));
    case S_IFCHR:
        return "char " + mode + " " + DeviceNumbers(info.st_rdev);
    case S_IFBLK:
        return "block " + mode + " " + DeviceNumbers(info.st_rdev);
    case S_IFIFO:
        return "fifo " + mode;
    }
    return "other";
}

std::vector<Change> LayerChanges(const LayerViews& views)
{
    LayerWalk walk(views);
    walk.VisitUpper(std::string());
    SortChanges(walk.changes);
    return walk.changes;
}

void SortChanges(std::vector<Change>& changes)
{
    const auto key = [](const Change& change)
    { return std::tie(change.path, change.kind, change.shape); };
    // Sorting by the full key puts equal records side by side, which std::unique needs to drop
    // them. Paths compare byte by byte, so "/a-b" comes before "/a/b".
    std::sort(changes.begin(), changes.end(),
              [&](const Change& a, const Change& b) { return key(a) < key(b); });
    changes.erase(std::unique(changes.begin(), changes.end(),
                              [&](const Change& a, const Change& b) { return key(a) == key(b); }),
                  changes.end());
}

wxString FormatChange(const Change& change)
{
    const wxString path = AsText(change.path);
    if (change.kind == ChangeKind::Removed)
    {
        return wxString::Format("  - %s", path);
    }
    // The path is padded on the right to PathColumn; a longer one is not cut and pushes the shape
    // further right.
    return wxString::Format("  %c %-*s %s", Sign(change.kind), PathColumn, path,
                            AsText(change.shape));
}

ShapeParts SplitShape(const std::string& shape)
{
    ShapeParts parts;
    const std::string linkPrefix = "link -> ";
    // Links are handled before the split into words, since a target may contain spaces.
    if (shape.compare(0, linkPrefix.size(), linkPrefix) == 0)
    {
        parts.kind   = "link";
        parts.target = shape.substr(linkPrefix.size());
        return parts;
    }
    std::istringstream words(shape);
    words >> parts.kind >> parts.mode;
    long long size = 0;
    // "file 644 1200" gives kind "file", mode "644" and size 1200. For "char 666 1:3" the third
    // word is a device number, so size is left as it was.
    if (parts.kind == "file" && words >> size)
    {
        parts.size = size;
    }
    return parts;
}
