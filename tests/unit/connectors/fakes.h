#pragma once
// The desktop's calendar store, location service, geocoder and consent
// dialog, in memory, answering on a later turn of the manual loop.
#include <optional>
#include <string>
#include <vector>

#include "base/manual_loop.h"
#include "connectors/calendar_dates.h"
#include "connectors/local_calendar.h"
#include "platform/calendar_store.h"
#include "platform/consent_prompt.h"
#include "support/fake_consent_prompt.h"
#include "platform/location_source.h"

namespace vesk::connectors::testing {

using platform::CalendarEvent;
using platform::CalendarReminder;
using platform::Instant;

// All test times and the fixed clock's zone name use this one zone, so expected offsets in the
// tests follow its rules.
inline constexpr const char* kZone = "Europe/Berlin";

// A moment written in the test's zone ("2025-03-04T09:30").
inline Instant at(const char* text) { return *parse_date(text, kZone); }

// A WallClock from two callables: one returns the moment parsed once when the clock is made, the
// other the zone name, so every "now" in a test is the same instant.
inline WallClock fixed_clock(const char* now = "2025-03-04T09:00") {
  return {[t = at(now)] { return t; }, [] { return std::string(kZone); }};
}

class FakeCalendarStore final : public platform::CalendarStore {
 public:
  explicit FakeCalendarStore(EventLoop& loop) : loop_(loop) {}

  std::vector<CalendarEvent> events_in_store;
  std::vector<CalendarReminder> reminders_in_store;
  // Read when the posted reply runs, not when the query is made, so setting it after a query but
  // before the loop runs still turns that reply into a failure.
  bool broken = false;
  struct EventQuery {
    Instant start, end;
  };
  std::vector<EventQuery> event_queries;
  // One entry per reminders call; nullopt stands for a call with no due-by limit.
  std::vector<std::optional<Instant>> reminder_queries;
  struct Prepared {
    bool events, reminders;
    bool operator==(const Prepared&) const = default;
  };
  // Every prepare call, in order, as the pair of flags it was given; the warm-up tests compare
  // this list.
  std::vector<Prepared> prepared;

  void prepare(bool events, bool reminders) override { prepared.push_back({events, reminders}); }

  void events(Instant start, Instant end, EventsDone done) override {
    event_queries.push_back({start, end});
    // The store's overlap rule: starts before the end, ends after the start.
    std::vector<CalendarEvent> found;
    for (const auto& e : events_in_store) {
      // Touching ranges do not overlap: an event from 10:00 to 11:00 is not found for a query
      // starting at 11:00, because its end is not after the start.
      if (e.start < end && e.end > start) found.push_back(e);
    }
    answer(std::move(done), std::move(found));
  }
  void reminders(std::optional<Instant> due_by, RemindersDone done) override {
    reminder_queries.push_back(due_by);
    std::vector<CalendarReminder> found;
    for (const auto& r : reminders_in_store) {
      // Without a limit every reminder is returned, undated ones too; with a limit only reminders
      // that have a due time at or before it.
      if (!due_by || (r.due && *r.due <= *due_by)) found.push_back(r);
    }
    answer(std::move(done), std::move(found));
  }

 private:
  // Posts the reply to the loop; the list is moved into the task, so it holds whatever was found
  // when the query was made.
  template <typename Done, typename List>
  void answer(Done done, List found) {
    loop_.post([this, done = std::move(done), found = std::move(found)]() mutable {
      // A broken store answers with an error result instead of the list, even when the list is
      // empty.
      if (broken) return done(fail("The calendar service is not running"));
      done(std::move(found));
    });
  }
  EventLoop& loop_;
};

using vesk::testing::FakeConsentPrompt;

class FakeLocationSource final : public platform::LocationSource {
 public:
  explicit FakeLocationSource(EventLoop& loop) : loop_(loop) {}
  int requests = 0;

  // The service keeps only the latest callback; report relies on one having been given first.
  void on_report(std::function<void(std::optional<platform::LocationFix>)> report) override {
    report_ = std::move(report);
  }
  void request() override { ++requests; }
  // The service reports (a fix, or nullopt for an error) on a later turn.
  void report(std::optional<platform::LocationFix> fix) {
    // The report is copied into the posted task, so the callback runs on a later turn, not inside
    // report.
    loop_.post([this, fix] { report_(fix); });
  }

 private:
  EventLoop& loop_;
  std::function<void(std::optional<platform::LocationFix>)> report_;
};

class FakeGeocoder final : public platform::Geocoder {
 public:
  explicit FakeGeocoder(EventLoop& loop) : loop_(loop) {}
  std::optional<platform::Place> place;
  std::vector<std::pair<double, double>> asked;

  void reverse(double latitude, double longitude, std::function<void(std::optional<platform::Place>)> done) override {
    asked.emplace_back(latitude, longitude);
    // place is copied when reverse is called, so changing it afterwards leaves an answer already
    // posted unchanged.
    loop_.post([done = std::move(done), p = place] { done(p); });
  }

 private:
  EventLoop& loop_;
};

}  // namespace vesk::connectors::testing
