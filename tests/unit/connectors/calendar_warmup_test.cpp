// When the calendar store is read ahead of the first question: after launch,
// on switching a connector on and on allowing it, and only for what the
// person has both switched on and allowed.
#include "connectors/calendar_warmup.h"

#include <gtest/gtest.h>

#include "installed_fixture.h"

namespace vesk::connectors {
namespace {

using namespace testing;
namespace keys = bridge::keys;
using Prepared = FakeCalendarStore::Prepared;
using Prepares = std::vector<Prepared>;

// Fixture for the read-ahead tests; its posts come from the settings window and ignore the reply.
struct Warmup : InstalledFixture {
  void post(Json body) {
    host.post("veskComputer", std::move(body), &host.settings_view);
    // Draining the loop lets posted replies, consent changes and their read-ahead run before the
    // next check.
    host.loop_.run_until_idle();
  }
  // Past the launch's own turn, with nothing read ahead before it.
  void launch_settles() {
    // Stopping one millisecond short of kAfterLaunch proves nothing is prepared early; the last
    // millisecond then crosses the delay.
    host.loop_.advance(CalendarWarmup::kAfterLaunch - std::chrono::milliseconds{1});
    EXPECT_EQ(store.prepared, Prepares{}) << "read ahead while the first window comes up";
    host.loop_.advance(std::chrono::milliseconds{1});
  }
};

TEST_F(Warmup, AfterLaunchOnlyWhatIsSwitchedOnAndAllowedIsRead) {
  struct Case {
    bool calendar_on;
    const char* events;  // the consent state, as the store keeps it
    bool reminders_on;
    const char* reminders;
    Prepares expected;
  } cases[] = {
      {true, "allowed", false, "allowed", {{true, false}}},
      {false, "allowed", true, "allowed", {{false, true}}},
      {true, "allowed", true, "allowed", {{true, true}}},
      {true, "denied", true, "not-asked", {}},
      {false, "allowed", false, "allowed", {}},
      {true, "not-asked", true, "allowed", {{false, true}}},
      {false, "denied", false, "denied", {}},
  };
  // Each case installs, settles, checks and tears down, so settings and consent from one case are
  // overwritten by the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.calendar_on << c.events << c.reminders_on << c.reminders);
    // Cleared so the expectation counts only this case's prepare calls.
    store.prepared.clear();
    host.settings_.set(keys::kCalendarEnabled, c.calendar_on);
    host.settings_.set(keys::kRemindersEnabled, c.reminders_on);
    // "not-asked" is made by forgetting, the other states by an explicit answer; so the case with
    // events on but never asked and reminders on and allowed expects only {false, true}.
    for (auto [what, state] : {std::pair{"events", c.events}, std::pair{"reminders", c.reminders}}) {
      if (std::string(state) == "not-asked") consent.forget(what);
      else consent.set(what, std::string(state) == "allowed");
    }
    install();
    launch_settles();
    EXPECT_EQ(store.prepared, c.expected);
    // Ten more minutes on the clock must add nothing: the launch read-ahead happens once.
    host.loop_.advance(std::chrono::minutes{10});
    EXPECT_EQ(store.prepared, c.expected) << "read ahead once at launch, not over and over";
    // The computer-use install holds pointers to the connectors' calendar and location, so it is
    // reset first.
    computer.reset();
    connectors.reset();
  }
  // Preparing is not a query: across all cases the store was never asked for events or reminders.
  EXPECT_TRUE(store.event_queries.empty() && store.reminder_queries.empty()) << "no question was asked";
}

TEST_F(Warmup, SwitchingTheConnectorOnReadsAheadWhenAlreadyAllowed) {
  consent.set("events", true);
  consent.set("reminders", true);
  install();
  launch_settles();
  EXPECT_EQ(store.prepared, Prepares{}) << "both switched off";

  // With events already allowed, switching the calendar on prepares events at once, without any
  // question.
  post({{"operation", "calendar-enable"}, {"value", "true"}});
  EXPECT_EQ(store.prepared, (Prepares{{true, false}}));
  post({{"operation", "reminders-enable"}, {"value", "true"}});
  EXPECT_EQ(store.prepared, (Prepares{{true, false}, {true, true}}));
  // Switching the calendar off prepares again with events false and reminders still true, instead
  // of preparing nothing.
  post({{"operation", "calendar-enable"}, {"value", "false"}});
  EXPECT_EQ(store.prepared.back(), (Prepared{false, true})) << "the events are no longer kept fresh";
  post({{"operation", "location-enable"}, {"value", "true"}});
  // Still three entries: the location switch has no bearing on the calendar store.
  EXPECT_EQ(store.prepared.size(), 3u) << "another connector switched on reads nothing";
}

TEST_F(Warmup, SwitchingOffOrWithdrawingStopsKeepingTheEventsFresh) {
  host.settings_.set(keys::kCalendarEnabled, true);
  consent.set("events", true);
  install();
  launch_settles();
  ASSERT_EQ(store.prepared, (Prepares{{true, false}}));

  // The consent store's change alone, with no loop run, is enough to prepare again.
  consent.set("events", false);  // the privacy window
  EXPECT_EQ(store.prepared.back(), (Prepared{false, false}));
  consent.set("events", true);
  EXPECT_EQ(store.prepared.back(), (Prepared{true, false}));
  // Forgetting counts as withdrawing: events stop being prepared.
  consent.forget("events");  // "ask again"
  EXPECT_EQ(store.prepared.back(), (Prepared{false, false}));
  consent.set("events", true);
  post({{"operation", "calendar-enable"}, {"value", "false"}});
  // Allowing again would prepare events, but switching the calendar off right after leaves the
  // last call at {false, false}.
  EXPECT_EQ(store.prepared.back(), (Prepared{false, false}));
  // Reminders were never switched on, so switching them off or denying them adds no call.
  const auto calls = store.prepared.size();
  post({{"operation", "reminders-enable"}, {"value", "false"}});
  consent.set("reminders", false);
  EXPECT_EQ(store.prepared.size(), calls) << "nothing was being read ahead: nothing to stop";
}

TEST_F(Warmup, AllowingReadsAheadAndDenyingDoesNot) {
  install();
  launch_settles();
  post({{"operation", "calendar-enable"}, {"value", "true"}});
  // Switching on with events never asked opens one question, and nothing is prepared while it is
  // open.
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(store.prepared, Prepares{}) << "read before the person answered";
  prompt.answer(false);
  host.loop_.run_until_idle();
  EXPECT_EQ(store.prepared, Prepares{}) << "the person said no";

  // The privacy window changes the answer later.
  consent.set("events", true);
  // An allow that arrives through the consent store, not the question, prepares at once.
  EXPECT_EQ(store.prepared, (Prepares{{true, false}}));
  // The location answer adds no call; the reminders answer adds one that again holds events only,
  // since reminders are still switched off.
  consent.set("location", true);
  consent.set("reminders", true);
  EXPECT_EQ(store.prepared, (Prepares{{true, false}, {true, false}}))
      << "reminders are allowed but switched off: the events are read ahead again, no tasks";

  post({{"operation", "reminders-enable"}, {"value", "true"}});
  EXPECT_EQ(store.prepared.back(), (Prepared{true, true}));
}

// The yes given in the question prepares reminders only, since the calendar switch was never set.
TEST_F(Warmup, TheDialogsYesReadsAhead) {
  install();
  post({{"operation", "reminders-enable"}, {"value", "true"}});
  ASSERT_EQ(prompt.questions.size(), 1u);
  prompt.answer(true);
  host.loop_.run_until_idle();
  EXPECT_EQ(store.prepared, (Prepares{{false, true}}));
}

// Once computer use and the connectors are torn down, neither the passing of the launch delay nor
// a consent change leads to any prepare call.
TEST_F(Warmup, NothingIsReadAfterTheConnectorsAreGone) {
  host.settings_.set(keys::kCalendarEnabled, true);
  consent.set("events", true);
  install();
  computer.reset();
  connectors.reset();
  host.loop_.advance(std::chrono::minutes{1});
  consent.set("events", true);
  EXPECT_EQ(store.prepared, Prepares{});
}

}  // namespace
}  // namespace vesk::connectors
