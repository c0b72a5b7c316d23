#pragma once
// The calendar store on Evolution Data Server, the desktop's calendar and
// task store: every enabled calendar and task list, queried on worker
// threads (one per source, side by side) and handed back to the main loop.
#include <memory>

#include "base/executor.h"
#include "base/loop.h"
#include "platform/calendar_store.h"

namespace vesk::linux_ui {

class EdsCalendarStore final : public platform::CalendarStore {
 public:
  explicit EdsCalendarStore(EventLoop& loop);
  ~EdsCalendarStore() override;

  void events(platform::Instant start, platform::Instant end, EventsDone done) override;
  void reminders(std::optional<platform::Instant> due_by, RemindersDone done) override;

 private:
  EventLoop& loop_;
  Executor executor_;
};

}  // namespace vesk::linux_ui
