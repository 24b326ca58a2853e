// The folders the dynamic loader takes libraries from: the system's own,
// those /etc/ld.so.conf names (following its includes) and those of the
// libraries in /etc/ld.so.cache. A module host may read these and nothing
// else but its module; a module kept in one of them is readable by the other
// team's module too.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// Sorted, each once; folders that do not exist may be among them.
std::vector<std::string> systemLibraryFolders();

// Whether `path` (a file) lies beneath one of `folders`, after resolving
// links; false for a path that cannot be resolved.
bool inLibraryFolder(const std::string& path, const std::vector<std::string>& folders);

}  // namespace tarvo
