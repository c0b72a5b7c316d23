#pragma once
// A loop for tests: nothing happens until the test runs it, and time moves
// only through advance().
#include <map>
#include <mutex>
#include <deque>

#include "base/loop.h"

namespace vesk {

class ManualLoop final : public EventLoop {
 public:
  TimePoint now() const override { return now_; }
  void post(std::function<void()> fn) override;
  void post_from_any_thread(std::function<void()> fn) override;
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Runs posted work and due timers until nothing is ready at the current time.
  void run_until_idle();
  // Moves the clock forward step by step, running whatever falls due.
  void advance(Duration by);
  bool has_pending_timers() const { return !timers_.empty(); }
  std::size_t pending_timer_count() const { return timers_.size(); }

 private:
  bool run_one_ready();

  TimePoint now_{};
  std::deque<std::function<void()>> ready_;
  std::mutex foreign_mutex_;
  std::deque<std::function<void()>> foreign_;
  std::multimap<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
  TimerId next_id_ = 1;
};

}  // namespace vesk
