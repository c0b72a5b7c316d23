#pragma once
// What a web view does when its web process ends (a crash, the memory
// killer): the page is reloaded at once, but only once within a minute; a
// page that keeps ending waits for the person to ask, so it cannot loop.
#include <chrono>
#include <optional>

#include "base/loop.h"

namespace vesk::app {

enum class Recovery { ReloadNow, OfferReload };

class PageRecovery {
 public:
  static constexpr Duration kAutomaticReloadWindow = std::chrono::seconds(60);

  // The page's process ended at `now`.
  Recovery process_ended(TimePoint now);
  // A reload was started (automatically or by the person): the page runs again.
  void reloading() { ended_ = false; }
  // The page is gone and not yet reloaded: it holds no document.
  bool ended() const { return ended_; }

 private:
  bool ended_ = false;
  std::optional<TimePoint> last_automatic_;
};

}  // namespace vesk::app
