#pragma once
// The one main loop. In the app it is the GLib main context; in unit tests a
// ManualLoop whose clock only moves when the test advances it.
#include <chrono>
#include <cstdint>
#include <functional>

namespace vesk {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
using TimerId = std::uint64_t;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  virtual TimePoint now() const = 0;
  // Runs `fn` on the main thread on a later turn of the loop.
  virtual void post(std::function<void()> fn) = 0;
  // Safe from any thread: hands `fn` to the main thread.
  virtual void post_from_any_thread(std::function<void()> fn) = 0;
  // Runs `fn` once, `delay` from now. Returns an id for cancel().
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
};

}  // namespace vesk
