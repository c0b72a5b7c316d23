#pragma once
// The person's computer-use settings as one tool run sees them. The handler
// reads them from the store when the run starts; the run keeps this copy to
// its end, so a change made while a tool waits applies from the next run on.
#include <set>
#include <string>
#include <vector>

namespace vesk::computer {

struct RunSettings {
  std::string policy = "ask";                // "ask", "allow" or "deny"
  std::set<std::string> blocked;             // desktop-entry ids of blocked apps
  std::vector<std::string> blocked_folders;  // absolute paths
  bool keep_awake = false;

  bool operator==(const RunSettings&) const = default;
};

}  // namespace vesk::computer
