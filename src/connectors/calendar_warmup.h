#pragma once
// Reads the calendar store ahead of the person's first question. Opening
// the store and taking in thousands of events takes the better part of a
// second, far longer than answering from what is already read, so it is
// done in the background: once the shell has settled after launch, and
// again whenever the person switches a calendar connector on or allows it;
// the store keeps the events it read ahead fresh until the calendar is
// switched off or no longer allowed. Only what the person has both switched
// on and allowed is ever read.
#include <chrono>

#include "base/loop.h"
#include "bridge/consent_store.h"
#include "bridge/settings.h"
#include "platform/calendar_store.h"

namespace vesk::connectors {

class CalendarWarmup {
 public:
  // Reading ahead competes with the first window and its page for the
  // machine; by then they are up.
  static constexpr Duration kAfterLaunch = std::chrono::seconds{3};

  CalendarWarmup(EventLoop& loop, const bridge::Settings& settings, const bridge::ConsentStore& consent,
                 platform::CalendarStore& store);
  ~CalendarWarmup();
  CalendarWarmup(const CalendarWarmup&) = delete;
  CalendarWarmup& operator=(const CalendarWarmup&) = delete;

  // Reads ahead whichever of events and tasks is switched on and allowed
  // now; when neither is, tells the store to stop keeping what it read
  // ahead (if it ever did). The launch's own turn comes later.
  void check();

 private:
  EventLoop& loop_;
  const bridge::Settings& settings_;
  const bridge::ConsentStore& consent_;
  platform::CalendarStore& store_;
  TimerId after_launch_ = 0;
  bool reading_ahead_ = false;
};

}  // namespace vesk::connectors
