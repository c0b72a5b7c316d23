#pragma once
// The calendar store on Evolution Data Server, the desktop's calendar and
// task store: every enabled calendar and task list, queried on worker
// threads (one per source, side by side) and handed back to the main loop.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
struct EdsConnections : std::enable_shared_from_this<EdsConnections> {
  std::mutex mutex;
  std::shared_ptr<_ESourceRegistry> registry;
  std::map<std::string, std::shared_ptr<_ECalClient>> clients;  // by source uid
  // Held while the registry, or one source's calendar, is being opened: a
  // question that arrives while the store is read ahead waits for the same
  // opening rather than opening it a second time.
  std::mutex registry_opening;
  std::map<std::string, std::shared_ptr<std::mutex>> client_opening;  // by source uid
  // Each calendar's events as last read, with the calendar's revision then:
  // reading 10,000 events out of the store takes far longer than expanding
  // them here, and most questions find the calendar unchanged.
  std::map<std::string, std::shared_ptr<EdsEventCache>> event_caches;  // by source uid
  // Called on the main thread when a calendar whose events are kept names
  // a new revision (another program changed it). Set and read on the main
  // thread only.
  std::function<void()> on_changed;
  // How often the store was opened and read in full, for the tests.
  std::atomic<int> registries_opened{0};
  std::map<std::string, int> clients_opened;  // by source uid
  std::map<std::string, int> event_reads;     // by source uid
};

class EdsCalendarStore final : public platform::CalendarStore {
 public:
  explicit EdsCalendarStore(EventLoop& loop);
  ~EdsCalendarStore() override;

  void events(platform::Instant start, platform::Instant end, EventsDone done) override;
  void reminders(std::optional<platform::Instant> due_by, RemindersDone done) override;
  void prepare(bool events, bool reminders) override;

  // As prepare(); `done` runs on the main thread once the store has been
  // read ahead (or failed to be).
  void prepare_then(bool events, bool reminders, std::function<void()> done);

  struct Counts {
    int registries_opened = 0;
    std::map<std::string, int> clients_opened;  // by source uid
    std::map<std::string, int> event_reads;     // a calendar's events taken in full, by source uid
  };
  Counts counts() const;

 private:
  void start_prepare();
  // A kept calendar changed: it is read again once the changes settle.
  void changed();

  // A sync brings changes in bursts: one read once they stop.
  static constexpr Duration kRefreshQuiet = std::chrono::seconds{1};

  EventLoop& loop_;
  // The events read ahead are kept fresh while the person's calendar
  // connector stays on and allowed (the last prepare() asked for events).
  bool keep_fresh_ = false;
  TimerId refresh_ = 0;
  // One reading ahead at a time; asks that come meanwhile are joined into
  // one more round after it.
  bool preparing_ = false;
  bool want_events_ = false;
  bool want_reminders_ = false;
  std::vector<std::function<void()>> prepared_;
  std::shared_ptr<EdsConnections> connections_ = std::make_shared<EdsConnections>();
  // Last, so its workers end before the connections they use.
  Executor executor_;
};

}  // namespace vesk::linux_ui
