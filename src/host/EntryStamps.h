// What stands at a set of paths, cheaply: enough to tell afterwards whether any of them changed.
#pragma once

#include <map>
#include <string>
#include <vector>

// path -> kind, mode, owner, size, inode, change time and link target of the entry there
// (links are not followed); "" for a path where nothing is.
using EntryStamps = std::map<std::string, std::string>;

EntryStamps StampEntries(const std::vector<std::string>& paths);

// True when an entry of before is no longer as it was.
bool AnyEntryChanged(const EntryStamps& before);
