#pragma once
// The calendar store on Evolution Data Server, the desktop's calendar and
// task store: every enabled calendar and task list, queried on worker
// threads (one per source, side by side) and handed back to the main loop.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/executor.h"
#include "base/loop.h"
#include "platform/calendar_store.h"

struct _ECalClient;
struct _ESourceRegistry;

namespace vesk::linux_ui {
struct EdsEventCache;
}

namespace vesk::linux_ui {

// The registry and the opened calendars, kept between queries: opening a
// calendar costs far more than reading it. Shared with the worker threads.
struct EdsConnections {
  std::mutex mutex;
  std::shared_ptr<_ESourceRegistry> registry;
  std::map<std::string, std::shared_ptr<_ECalClient>> clients;  // by source uid
  // Each calendar's events as last read, with the calendar's revision then:
  // reading 10,000 events out of the store takes far longer than expanding
  // them here, and most questions find the calendar unchanged.
  std::map<std::string, std::shared_ptr<EdsEventCache>> event_caches;  // by source uid
};

class EdsCalendarStore final : public platform::CalendarStore {
 public:
  explicit EdsCalendarStore(EventLoop& loop);
  ~EdsCalendarStore() override;

  void events(platform::Instant start, platform::Instant end, EventsDone done) override;
  void reminders(std::optional<platform::Instant> due_by, RemindersDone done) override;

 private:
  EventLoop& loop_;
  std::shared_ptr<EdsConnections> connections_ = std::make_shared<EdsConnections>();
  // Last, so its workers end before the connections they use.
  Executor executor_;
};

}  // namespace vesk::linux_ui
