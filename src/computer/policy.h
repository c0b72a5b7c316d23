#pragma once
// How the computer-use keys of the settings store read: the policy, the
// blocked apps and the blocked folders, each cleaned of what it may not hold,
// and the whole as one tool run sees it.
#include <string>
#include <vector>

#include "bridge/settings.h"
#include "computer/run_settings.h"

namespace vesk::computer {

struct BlockedApp {
  std::string id;
  std::string name;
  bool operator==(const BlockedApp&) const = default;
};

// The stored policy if it is exactly "ask", "allow" or "deny"; else "ask".
std::string policy(const bridge::Settings& settings);
// The stored list, keeping only entries with both "id" and "name", in their
// order; empty as a whole when any entry is not an object of strings.
std::vector<BlockedApp> blocked_apps(const bridge::Settings& settings);
// The stored list, keeping only absolute paths, in their order; empty as a
// whole when any entry is not a string.
std::vector<std::string> blocked_folders(const bridge::Settings& settings);
// All of the above, and keep-awake, as they stand now.
RunSettings run_settings(const bridge::Settings& settings);

}  // namespace vesk::computer
