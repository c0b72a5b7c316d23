#pragma once
// "mac_calendar": the read-only calendar connector. One call answers which
// events lie in a range, or which tasks are still open, optionally narrowed
// by a search text. It never changes the store.
#include <functional>
#include <string>

#include "base/json.h"
#include "base/loop.h"
#include "base/task.h"
#include "bridge/consent_store.h"
#include "connectors/connector_result.h"
#include "platform/calendar_store.h"
#include "platform/consent_prompt.h"

namespace vesk::connectors {

// Which half of the store: calendar events or tasks.
enum class CalendarKind { events, reminders };

// The moment now and the desktop's time zone, from outside so tests fix them.
struct WallClock {
  std::function<platform::Instant()> now;
  std::function<std::string()> time_zone;
  static WallClock system();
};

class LocalCalendar {
 public:
  static constexpr const char* kTool = "mac_calendar";
  static constexpr double kMaxDays = 92;
  static constexpr int kDefaultLimit = 50;
  static constexpr int kMaxLimit = 200;
  static constexpr std::size_t kNotesLength = 500;

  LocalCalendar(EventLoop& loop, platform::CalendarStore& store, bridge::ConsentStore& consent,
                platform::ConsentPrompt& prompt, WallClock clock = WallClock::system());

  // "allowed", "denied" or "not-asked"; never asks.
  std::string state(CalendarKind kind) const;

  // Asks the person when they have not answered yet; `done` runs once, on the
  // main thread, after this call returns, whatever the answer. The caller
  // reads state() again to learn it.
  void request(CalendarKind kind, std::function<void()> done);

  // The person has just switched the connector for `kind` on or off: the
  // observer set here hears of it (the store is read ahead, or no longer
  // kept fresh).
  void switched(CalendarKind kind) {
    if (switched_) switched_(kind);
  }
  void on_switched(std::function<void(CalendarKind)> observer) { switched_ = std::move(observer); }

  // One tool call with the tool's argument object.
  Task<ConnectorResult> run(Json input);

 private:
  Task<ConnectorResult> events(platform::Instant start, platform::Instant end, int limit, std::string query,
                               std::string zone);
  Task<ConnectorResult> reminders(std::optional<platform::Instant> due_by, int limit, std::string query,
                                  std::string zone);

  EventLoop& loop_;
  platform::CalendarStore& store_;
  bridge::ConsentStore& consent_;
  platform::ConsentPrompt& prompt_;
  WallClock clock_;
  std::function<void(CalendarKind)> switched_;
};

// The name the consent store keeps each kind under.
const char* consent_name(CalendarKind kind);

}  // namespace vesk::connectors
