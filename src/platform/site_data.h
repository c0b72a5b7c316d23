#pragma once
// Everything the web views stored: cookies, local storage, databases, caches.
#include <functional>

namespace vesk::platform {

class SiteData {
 public:
  virtual ~SiteData() = default;
  // Removes all of it, of every type and age; `done` runs on the main thread
  // once the removal ended, whether or not it succeeded.
  virtual void clear_all(std::function<void()> done) = 0;
};

}  // namespace vesk::platform
