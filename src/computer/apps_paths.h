#pragma once
// Paths as "mac_open" checks them against the person's blocked folders.
#include <string>
#include <string_view>
#include <vector>

namespace vesk::computer {

// The absolute `path` with "." and ".." removed as written, then every
// symbolic link resolved. Components from the first one that does not exist
// (or cannot be read) on are kept as written, so a path to nothing still
// resolves as far as the disk allows. Always absolute, never with a trailing
// slash (except "/" itself).
std::string resolve_path(std::string_view path);

// Whether the resolved `path` is one of `folders` or inside one. Each folder
// is resolved the same way first; a folder also matches any directory on the
// path that is the same directory on disk under another name (a bind mount,
// another letter case on a case-insensitive volume). Entries that are not
// absolute paths name no folder.
bool inside_blocked_folder(const std::string& path, const std::vector<std::string>& folders);

}  // namespace vesk::computer
