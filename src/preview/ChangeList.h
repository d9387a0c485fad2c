// What a run changed below an overlaid directory, told from the overlay's upper layer.
#pragma once

#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

enum class ChangeKind
{
    Added,
    Changed,
    Removed,
};

// One changed path: what happened and, unless removed, what stands there now.
struct Change
{
    ChangeKind kind;
    std::string path;  // as the run saw it, bytes as the file system holds them
    std::string shape; // "file 644 1234", "dir 755", "link -> TARGET", "char 766 68:0"; empty
                       // when removed
};

// Where one overlay keeps its parts: the upper layer names every path the run wrote or
// removed; the lower view shows each path as it was, the merged view as it is now.
struct LayerViews
{
    std::string mountPoint; // the path the run used, prefix of every reported path
    std::string upperDir;
    std::string lowerDir;
    std::string mergedDir;
};

// The changes below one overlay. A directory that only holds changed entries is not itself a
// change unless its kind or mode differs; a new directory brings every entry below it.
std::vector<Change> LayerChanges(const LayerViews& views);

// Sorts by path, then kind, and drops repeats.
void SortChanges(std::vector<Change>& changes);

// The kind, mode and link target, size or device numbers of the entry at path; empty when
// there is none.
std::string ShapeOf(const std::string& path);

// One line of the change list: "+ PATH  SHAPE", "~ PATH  SHAPE" or "- PATH", path padded to a
// column so the shapes line up.
wxString FormatChange(const Change& change);

// The parts of a shape as ShapeOf words it.
struct ShapeParts
{
    std::string kind;              // "file", "dir", "link", "char", "block", "fifo", "other"
    std::string mode;              // octal permission bits; empty for a link
    std::string target;            // a link's target
    std::optional<long long> size; // a file's size
};

// A shape taken apart: "file 644 1234" gives kind file, mode 644, size 1234.
ShapeParts SplitShape(const std::string& shape);
