#pragma once
// Stopping a tool run while it acts: the person's Stop, a closed workspace or
// a page that died must end typing, a drag or a wait at once, not when the
// action would have ended by itself. A run's steps ask stopped() between
// events, and its pauses end early when it is stopped.
#include <cstdint>
#include <functional>
#include <map>

#include "base/loop.h"
#include "base/task.h"

namespace vesk::computer {

class RunStop {
 public:
  bool stopped() const { return stopped_; }

  // Marks the run stopped and ends its pauses on the next turn of `loop`
  // (not from inside this call: the run may finish, and free this, when its
  // pause ends).
  void stop(EventLoop& loop);

  // Waits `d` on `loop`. True when the whole pause passed; false, as soon as
  // it happens, when the run is stopped before or during it.
  Task<bool> pause(EventLoop& loop, Duration d);

 private:
  bool stopped_ = false;
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t next_waker_ = 0;
};

}  // namespace vesk::computer
