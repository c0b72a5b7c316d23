/*
 * Ends a run's pauses early when the run is stopped. Each pending pause registers a waker under a
 * unique id. A stop moves all the wakers out and posts them to the loop.
 */
#include "computer/run_stop.h"

#include <utility>
#include <vector>

namespace vesk::computer {

void RunStop::stop(EventLoop& loop) {
  if (stopped_) return;
  stopped_ = true;
  // The wakers are moved out and the map is cleared before any of them runs. A waker posted later
  // may resume a pause that erases from wakers_ or frees this object.
  std::vector<std::function<void()>> wake;
  for (auto& [id, fn] : wakers_) wake.push_back(std::move(fn));
  wakers_.clear();
  for (auto& fn : wake) loop.post(std::move(fn));
}

Task<bool> RunStop::pause(EventLoop& loop, Duration d) {
  if (stopped_) co_return false;
  // Each pause gets its own id, so erase at the end removes only that pause's waker.
  const std::uint64_t id = next_waker_++;
  TimerId timer = 0;
  // Whichever answers first resumes the pause; the other finds it answered.
  const bool whole = co_await callback<bool>([&](std::function<void(bool)> done) {
    // The waker resumes the pause with false, meaning it was cut short.
    wakers_[id] = [done] { done(false); };
    timer = loop.schedule(d, [done] { done(true); });
  });
  // If stop has already cleared the map, this erase finds nothing.
  wakers_.erase(id);
  // When woken early, the timer is cancelled so it never calls done after the pause has ended.
  if (!whole) loop.cancel(timer);
  co_return whole;
}

}  // namespace vesk::computer
