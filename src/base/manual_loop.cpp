/*
 * Drives a test loop by hand: posted work and timers run only inside run_until_idle() or
 * advance(). Posts from other threads wait under a mutex until run_one_ready() moves them into the
 * main queue. Timers are keyed by due time, then id, so timers due at the same moment fire in the
 * order they were scheduled.
 */
#include "base/manual_loop.h"

namespace vesk {

void ManualLoop::post(std::function<void()> fn) { ready_.push_back(std::move(fn)); }

void ManualLoop::post_from_any_thread(std::function<void()> fn) {
  std::lock_guard lock(foreign_mutex_);
  foreign_.push_back(std::move(fn));
}

TimerId ManualLoop::schedule(Duration delay, std::function<void()> fn) {
  TimerId id = next_id_++;
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(fn));
  return id;
}

// Searches linearly by id; an unknown or already fired id is ignored.
void ManualLoop::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

bool ManualLoop::run_one_ready() {
  {
    std::lock_guard lock(foreign_mutex_);
    while (!foreign_.empty()) {
      ready_.push_back(std::move(foreign_.front()));
      foreign_.pop_front();
    }
  }
  if (!ready_.empty()) {
    auto fn = std::move(ready_.front());
    ready_.pop_front();
    fn();
    return true;
  }
  if (!timers_.empty() && timers_.begin()->first.first <= now_) {
    auto node = timers_.extract(timers_.begin());
    node.mapped()();
    return true;
  }
  return false;
}

void ManualLoop::run_until_idle() {
  while (run_one_ready()) {
  }
}

void ManualLoop::advance(Duration by) {
  const TimePoint end = now_ + by;
  run_until_idle();
  // Steps now_ to each due timer in turn. Under advance(10ms), timers at 3ms and 7ms see now() as
  // 3ms, then 7ms, before the clock settles at 10ms. A timer that a callback schedules inside the
  // window fires too.
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    now_ = std::max(now_, timers_.begin()->first.first);
    run_until_idle();
  }
  now_ = end;
  run_until_idle();
}

}  // namespace vesk
