#pragma once
// The desktop's calendar and task store as the calendar connector reads it:
// events overlapping a range (recurring ones already expanded into their
// occurrences) and the open tasks of every enabled task list.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::platform {

// A moment, to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

struct CalendarEvent {
  std::string title;
  Instant start;
  Instant end;
  bool all_day = false;
  std::string calendar;  // the calendar's display name
  std::string location;
  std::string notes;
};

struct CalendarReminder {
  std::string title;
  std::optional<Instant> due;
  int priority = 0;  // 1 (highest) to 9 as stored; 0 for none
  std::string list;  // the task list's display name
  std::string notes;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  using EventsDone = std::function<void(Result<std::vector<CalendarEvent>>)>;
  using RemindersDone = std::function<void(Result<std::vector<CalendarReminder>>)>;

  // Every event of every enabled calendar that overlaps [start, end). `done`
  // runs once, on the main thread, after this call returns.
  virtual void events(Instant start, Instant end, EventsDone done) = 0;

  // The open tasks (neither completed nor cancelled) of every enabled task
  // list, those due after `due_by` left out when it is given. `done` as above.
  virtual void reminders(std::optional<Instant> due_by, RemindersDone done) = 0;

  // Reads ahead, in the background, what the next question will need: the
  // store opened and the calendars' events (`events`) or the task lists
  // (`reminders`) taken in, so that the person's first question is answered
  // as fast as the ones after it. The events read ahead are kept fresh (read
  // again when the store changes) until a call without `events`. Reads
  // nothing that is not asked for. A failure here is left for the next
  // question to meet and report.
  virtual void prepare(bool /*events*/, bool /*reminders*/) {}
};

}  // namespace vesk::platform
