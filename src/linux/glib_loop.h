#pragma once
// The main loop on the GLib main context.
#include <map>

#include "base/loop.h"

namespace vesk::linux_ui {

class GlibLoop final : public EventLoop {
 public:
  TimePoint now() const override;
  void post(std::function<void()> fn) override;
  void post_from_any_thread(std::function<void()> fn) override;
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Timer;
  std::map<TimerId, unsigned> sources_;
  TimerId next_id_ = 1;
};

}  // namespace vesk::linux_ui
