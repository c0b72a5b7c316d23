/*
 * Runs check once, kAfterLaunch after construction, and again whenever it is called, passing the
 * store which of events and reminders are both switched on and allowed.
 */
#include "connectors/calendar_warmup.h"

#include "connectors/local_calendar.h"

namespace vesk::connectors {

CalendarWarmup::CalendarWarmup(EventLoop& loop, const bridge::Settings& settings, const bridge::ConsentStore& consent,
                               platform::CalendarStore& store)
    : loop_(loop), settings_(settings), consent_(consent), store_(store) {
  // Zeroing the id before check lets the destructor skip cancelling a timer that has already
  // fired.
  after_launch_ = loop_.schedule(kAfterLaunch, [this] {
    after_launch_ = 0;
    check();
  });
}

CalendarWarmup::~CalendarWarmup() {
  if (after_launch_) loop_.cancel(after_launch_);
}

void CalendarWarmup::check() {
  auto wanted = [&](const char* switch_key, CalendarKind kind) {
    return settings_.get_bool(switch_key) && consent_.state(consent_name(kind)) == bridge::ConsentStore::kAllowed;
  };
  const bool events = wanted(bridge::keys::kCalendarEnabled, CalendarKind::events);
  const bool reminders = wanted(bridge::keys::kRemindersEnabled, CalendarKind::reminders);
  // With nothing wanted and nothing read ahead, the store is left alone; once reading ahead, a
  // call with both false still reaches prepare(false, false) and clears the flag.
  if (!events && !reminders && !reading_ahead_) return;
  reading_ahead_ = events || reminders;
  store_.prepare(events, reminders);
}

}  // namespace vesk::connectors
