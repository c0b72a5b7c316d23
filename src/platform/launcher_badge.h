#pragma once
// The small count a launcher or dock shows on the app's icon.
#include <string>

namespace vesk::platform {

class LauncherBadge {
 public:
  virtual ~LauncherBadge() = default;
  // `text` is "1" to "99", optionally followed by "+"; empty clears the badge.
  virtual void set(const std::string& text) = 0;
};

}  // namespace vesk::platform
