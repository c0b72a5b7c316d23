// The calendar connector on the session's real Evolution Data Server: the
// test writes calendars and task lists as iCalendar files, registers them as
// sources and reads them back through the store and through the tool.
#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>

#include "base/json.h"
#include "bridge/consent_store.h"
#include "connectors/calendar_dates.h"
#include "connectors/local_calendar.h"
#include "linux/eds_calendar.h"
#include "linux/gerror.h"
#include "linux/glib_loop.h"
#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

namespace fs = std::filesystem;
using platform::CalendarEvent;
using platform::CalendarReminder;
using testing::turn_until;

// Every date the tests parse and every stamp they compare is in this zone, and the Tool's clock
// reports it too.
constexpr const char* kZone = "Europe/Berlin";

// at("2025-03-06") is the start of that day in Berlin, the "from" that comes back as
// "2025-03-06T00:00:00+01:00"; the parse result is used without a check.
platform::Instant at(const char* text) { return *connectors::parse_date(text, kZone); }
// Local Berlin time with its offset, e.g. "2025-03-03T10:00:00+01:00".
std::string stamp(platform::Instant t) { return connectors::stamp(t, kZone); }

// Sixty times ten digits: 600 characters, the size the Standup notes are checked against; the
// tool's answer carries the first 500.
std::string long_note() {
  std::string note;
  for (int i = 0; i < 60; ++i) note += "0123456789";
  return note;
}

// A weekly series from 2025-03-03 with 17 March excluded and 10 March moved to 11:00, a New York
// series across the US clock change, an all-day Offsite and a Standup with long notes; read from
// 03-03 to 03-24 this gives the seven events expected below.
const std::string kWork = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Vesk tests//EN
BEGIN:VEVENT
UID:weekly@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=Europe/Berlin:20250303T100000
DTEND;TZID=Europe/Berlin:20250303T103000
RRULE:FREQ=WEEKLY;COUNT=6
EXDATE;TZID=Europe/Berlin:20250317T100000
SUMMARY:Weekly sync
LOCATION:https://zoom.example/42
END:VEVENT
BEGIN:VEVENT
UID:weekly@vesk.test
DTSTAMP:20250101T000000Z
RECURRENCE-ID;TZID=Europe/Berlin:20250310T100000
DTSTART;TZID=Europe/Berlin:20250310T110000
DTEND;TZID=Europe/Berlin:20250310T113000
SUMMARY:Weekly sync (moved)
END:VEVENT
BEGIN:VEVENT
UID:newyork@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20250307T090000
DTEND;TZID=America/New_York:20250307T100000
RRULE:FREQ=WEEKLY;COUNT=2
SUMMARY:New York call
END:VEVENT
BEGIN:VEVENT
UID:allday@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;VALUE=DATE:20250305
DTEND;VALUE=DATE:20250306
SUMMARY:Offsite
END:VEVENT
BEGIN:VEVENT
UID:notes@vesk.test
DTSTAMP:20250101T000000Z
DTSTART:20250306T080000Z
DTEND:20250306T090000Z
SUMMARY:Standup
DESCRIPTION:)" + long_note() +
                          R"(
END:VEVENT
END:VCALENDAR
)";

// A second Standup with the same title, 08:30Z or 09:30 in Berlin, so the same title comes from
// two calendars.
const std::string kHome = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Vesk tests//EN
BEGIN:VEVENT
UID:standup-home@vesk.test
DTSTAMP:20250101T000000Z
DTSTART:20250306T083000Z
DTEND:20250306T084500Z
SUMMARY:Standup
END:VEVENT
END:VCALENDAR
)";

// Timed events in New York that span the changes of daylight-saving time
// (2026-03-08 02:00 and 2026-11-01 02:00 local time), by a stored end and by
// a stored duration, alone and in a daily series.
const std::string kTravel = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Vesk tests//EN
BEGIN:VEVENT
UID:spring-night@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20260307T220000
DTEND;TZID=America/New_York:20260308T060000
SUMMARY:Spring night
END:VEVENT
BEGIN:VEVENT
UID:autumn-night@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20261031T220000
DTEND;TZID=America/New_York:20261101T060000
SUMMARY:Autumn night
END:VEVENT
BEGIN:VEVENT
UID:spring-shift@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20260307T230000
DURATION:PT5H
SUMMARY:Spring shift
END:VEVENT
BEGIN:VEVENT
UID:spring-day@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20260307T120000
DURATION:P1D
SUMMARY:Spring day
END:VEVENT
BEGIN:VEVENT
UID:autumn-series@vesk.test
DTSTAMP:20250101T000000Z
DTSTART;TZID=America/New_York:20261030T220000
DTEND;TZID=America/New_York:20261031T060000
RRULE:FREQ=DAILY;COUNT=3
SUMMARY:Night series
END:VEVENT
END:VCALENDAR
)";

// Four open tasks, one completed and one cancelled; only the four open ones are expected back, and
// "apple" in lower case sorts after the capitalised titles.
const std::string kTasks = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Vesk tests//EN
BEGIN:VTODO
UID:open-due@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:Pay rent
DUE;TZID=America/New_York:20250310T090000
PRIORITY:1
DESCRIPTION:before noon
END:VTODO
BEGIN:VTODO
UID:open-nodue@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:Zebra
END:VTODO
BEGIN:VTODO
UID:open-nodue2@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:apple
STATUS:NEEDS-ACTION
END:VTODO
BEGIN:VTODO
UID:done@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:Finished
STATUS:COMPLETED
COMPLETED:20250301T100000Z
END:VTODO
BEGIN:VTODO
UID:cancelled@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:Dropped
STATUS:CANCELLED
DUE:20250305T100000Z
END:VTODO
BEGIN:VTODO
UID:late@vesk.test
DTSTAMP:20250101T000000Z
SUMMARY:Taxes
DUE;VALUE=DATE:20250430
PRIORITY:5
END:VTODO
END:VCALENDAR
)";

// Registers a local source named `name` whose file holds `ics`.
void add_source(ESourceRegistry* registry, const char* uid, const char* name, bool tasks, const std::string& ics) {
  // The iCalendar file lives under the user data folder, by kind and uid; it is rewritten on every
  // call, even when the source is registered already.
  const fs::path data = g_get_user_data_dir();
  const fs::path file =
      tasks ? data / "evolution" / "tasks" / uid / "tasks.ics" : data / "evolution" / "calendar" / uid / "calendar.ics";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << ics;
  // Registered already by another suite of this program.
  if (GObjectPtr<ESource> known(e_source_registry_ref_source(registry, uid)); known) return;

  // An ASSERT here ends only add_source, not the calling test or suite setup.
  GErrorSlot error;
  GObjectPtr<ESource> source(e_source_new_with_uid(uid, nullptr, error.out()));
  ASSERT_TRUE(source) << error.get()->message;
  e_source_set_display_name(source.get(), name);
  // A local-backend source under the parent "local-stub", with the calendar or task-list extension
  // depending on tasks.
  e_source_set_parent(source.get(), "local-stub");
  auto* ext = E_SOURCE_BACKEND(
      e_source_get_extension(source.get(), tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(ext, "local");
  ASSERT_TRUE(e_source_registry_commit_source_sync(registry, source.get(), nullptr, error.out()))
      << error.get()->message;
}

// The tool's whole failure answer when Calendar cannot be read; compared in full, so a partial
// list of items fails the check.
constexpr const char* kUnreadable = R"({"error":"Vesk could not read Calendar on this Mac right now.","ok":false})";

// Takes the source out of the store again, so the tests after it see a
// healthy store.
void remove_source(ESourceRegistry* registry, const char* uid) {
  // A source that is not registered is left alone.
  GObjectPtr<ESource> source(e_source_registry_ref_source(registry, uid));
  if (!source) return;
  GErrorSlot error;
  EXPECT_TRUE(e_source_remove_sync(source.get(), nullptr, error.out())) << error.get()->message;
}

// The process that owns `name` on the session bus, 0 when none does.
pid_t bus_owner_pid(const char* name) {
  // Asks the bus daemon for the owner's process id; no bus or no reply, as when nobody owns the
  // name, gives 0.
  GErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return 0;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

// The tool over this test's store, with the person's consent given.
struct Tool {
  // Members are built in declaration order, so prompt and consent exist before calendar takes
  // them; consent for events and reminders means the NoPrompt never fires, and if the tool asks
  // anyway the test fails.
  explicit Tool(GlibLoop& loop, EdsCalendarStore& store) : calendar(loop, store, consent, prompt, clock()) {
    consent.set("events", true);
    consent.set("reminders", true);
  }
  // Now is fixed at the start of 2025-03-01 in Berlin.
  static connectors::WallClock clock() {
    return {[] { return at("2025-03-01"); }, [] { return std::string(kZone); }};
  }
  struct NoPrompt : platform::ConsentPrompt {
    void ask(platform::ConsentKind, std::function<void(bool)>) override { ADD_FAILURE() << "asked"; }
  } prompt;
  bridge::ConsentStore consent;
  connectors::LocalCalendar calendar;
};

class EdsCalendar : public ::testing::Test {
 protected:
  // Runs once for each suite, including EdsReadAhead and EdsKeptFresh, which inherit it;
  // add_source then rewrites the files but skips sources already registered.
  static void SetUpTestSuite() {
    GErrorSlot error;
    GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
    ASSERT_TRUE(registry) << error.get()->message;
    add_source(registry.get(), "vesk-test-work", "Work", false, kWork);
    add_source(registry.get(), "vesk-test-home", "Home", false, kHome);
    add_source(registry.get(), "vesk-test-tasks", "Errands", true, kTasks);
    add_source(registry.get(), "vesk-test-travel", "Travel", false, kTravel);
  }

  // Starts the asynchronous call with a callback that stores its value, then turns the loop until
  // the value arrives or turn_until gives up.
  template <typename T>
  T wait_for(std::function<void(std::function<void(T)>)> start) {
    std::optional<T> got;
    start([&](T value) { got.emplace(std::move(value)); });
    EXPECT_TRUE(turn_until([&] { return got.has_value(); }, 60));
    return std::move(*got);
  }

  // from and to are read with at(), so both are day starts in Berlin.
  Result<std::vector<CalendarEvent>> events(const char* from, const char* to) {
    return wait_for<Result<std::vector<CalendarEvent>>>([&](auto done) { store.events(at(from), at(to), done); });
  }
  // nullopt asks for every open task, whatever its due date.
  Result<std::vector<CalendarReminder>> reminders(std::optional<platform::Instant> due_by) {
    return wait_for<Result<std::vector<CalendarReminder>>>([&](auto done) { store.reminders(due_by, done); });
  }
  // Only the test's own items: the store's built-in calendars may hold none,
  // but they are read too.
  static std::vector<CalendarEvent> ours(std::vector<CalendarEvent> list) {
    // stable_sort keeps events with the same start in the order the store gave.
    std::erase_if(list, [](const auto& e) { return e.calendar != "Work" && e.calendar != "Home"; });
    std::ranges::stable_sort(list, {}, &CalendarEvent::start);
    return list;
  }

  // loop is declared first, so it is built before store and destroyed after it.
  GlibLoop loop;
  EdsCalendarStore store{loop};
};

TEST_F(EdsCalendar, RecurrencesAreExpandedWithTheirExceptionsAndZones) {
  auto got = events("2025-03-03", "2025-03-24");
  ASSERT_TRUE(got) << got.error().message;
  auto list = ours(*got);
  std::vector<std::string> seen;
  for (const auto& e : list) seen.push_back(stamp(e.start) + " " + e.title + " [" + e.calendar + "]");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2025-03-03T10:00:00+01:00 Weekly sync [Work]", "2025-03-05T00:00:00+01:00 Offsite [Work]",
                      "2025-03-06T09:00:00+01:00 Standup [Work]", "2025-03-06T09:30:00+01:00 Standup [Home]",
                      "2025-03-07T15:00:00+01:00 New York call [Work]",  // 09:00 EST
                      "2025-03-10T11:00:00+01:00 Weekly sync (moved) [Work]",
                      "2025-03-14T14:00:00+01:00 New York call [Work]",  // 09:00 EDT, after the US change
                  }))
      << "the week of 2025-03-17 is excluded";
  // The all-day event keeps its date-only bounds: Berlin midnight of 03-05 to midnight of 03-06.
  auto offsite = std::ranges::find(list, std::string("Offsite"), &CalendarEvent::title);
  ASSERT_NE(offsite, list.end());
  EXPECT_TRUE(offsite->all_day);
  EXPECT_EQ(stamp(offsite->end), "2025-03-06T00:00:00+01:00");
  // list[0] is the series' first occurrence: its location and its 30 minutes.
  EXPECT_EQ(list[0].location, "https://zoom.example/42");
  EXPECT_EQ(list[0].end - list[0].start, std::chrono::minutes{30});
  // list[2] is the Work Standup, third by start, with all 600 characters of notes.
  EXPECT_EQ(list[2].notes.size(), 600u);
}

TEST_F(EdsCalendar, AnEventAcrossADaylightSavingChangeEndsAtItsRealEnd) {
  auto got = events("2026-03-01", "2026-11-30");
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> seen;
  auto list = *got;
  // Only Travel events; the range from 2026-03-01 to 2026-11-30 covers all five of them.
  std::erase_if(list, [](const auto& e) { return e.calendar != "Travel"; });
  // Autumn night and the second Night series occurrence both start at 2026-11-01T02:00Z;
  // stable_sort leaves them in the order the store gave.
  std::ranges::stable_sort(list, {}, &CalendarEvent::start);
  for (const auto& e : list) {
    seen.push_back(e.title + " " + connectors::stamp(e.start, "UTC") + " " + connectors::stamp(e.end, "UTC"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      // 22:00 EST to 06:00 EDT: seven hours.
                      "Spring day 2026-03-07T17:00:00Z 2026-03-08T16:00:00Z",  // one day on the wall clock: 23 h
                      "Spring night 2026-03-08T03:00:00Z 2026-03-08T10:00:00Z",
                      "Spring shift 2026-03-08T04:00:00Z 2026-03-08T09:00:00Z",  // five exact hours
                      // Each occurrence lasts the first one's exact eight hours.
                      "Night series 2026-10-31T02:00:00Z 2026-10-31T10:00:00Z",
                      // 22:00 EDT to 06:00 EST: nine hours.
                      "Autumn night 2026-11-01T02:00:00Z 2026-11-01T11:00:00Z",
                      "Night series 2026-11-01T02:00:00Z 2026-11-01T10:00:00Z",
                      "Night series 2026-11-02T03:00:00Z 2026-11-02T11:00:00Z",
                  }));
}

TEST_F(EdsCalendar, OpenTasksComeWithDuePriorityListAndNotes) {
  auto got = reminders(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  std::vector<CalendarReminder> list = *got;
  // Only the test's task list; the store's own lists are read too.
  std::erase_if(list, [](const auto& r) { return r.list != "Errands"; });
  // Sorted by byte order, so "apple" comes after "Zebra".
  std::ranges::sort(list, {}, &CalendarReminder::title);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].title, "Pay rent");
  ASSERT_TRUE(list[0].due);
  // 09:00 on 03-10 in New York is EDT after 03-09, so 13:00Z, which is 14:00 in Berlin.
  EXPECT_EQ(stamp(*list[0].due), "2025-03-10T14:00:00+01:00");  // 09:00 in New York
  EXPECT_EQ(list[0].priority, 1);
  EXPECT_EQ(list[0].notes, "before noon");
  EXPECT_EQ(list[1].title, "Taxes");
  // A date-only due date becomes Berlin midnight, +02:00 since the end of March.
  EXPECT_EQ(stamp(*list[1].due), "2025-04-30T00:00:00+02:00");
  EXPECT_EQ(list[2].title, "Zebra");
  EXPECT_FALSE(list[2].due);
  // A task without PRIORITY reads as 0.
  EXPECT_EQ(list[2].priority, 0);
  EXPECT_EQ(list[3].title, "apple");

  // Due by 03-31: only Pay rent; Taxes is due in April and undated tasks are left out.
  auto due = reminders(at("2025-03-31"));
  ASSERT_TRUE(due);
  std::erase_if(*due, [](const auto& r) { return r.list != "Errands"; });
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].title, "Pay rent");
}

TEST_F(EdsCalendar, TheToolReadsTheStoreEndToEnd) {
  Tool tool(loop, store);
  // The query "standup" matches both calendars' Standup; the answer's keys come in alphabetical
  // order, the notes are cut to 500 characters and the Home event, without notes, has no notes
  // key.
  auto run =
      tool.calendar.run(*parse_json(R"({"kind":"events","from":"2025-03-06","to":"2025-03-07","query":"standup"})"));
  ASSERT_TRUE(turn_until([&] { return run.done(); }, 60));
  std::string note = long_note().substr(0, 500);
  EXPECT_EQ(run.result().text, R"({"from":"2025-03-06T00:00:00+01:00","items":[)"
                               R"({"all_day":false,"calendar":"Work","end":"2025-03-06T10:00:00+01:00","notes":")" +
                                   note +
                                   R"(","start":"2025-03-06T09:00:00+01:00","title":"Standup"},)"
                                   R"({"all_day":false,"calendar":"Home","end":"2025-03-06T09:45:00+01:00",)"
                                   R"("start":"2025-03-06T09:30:00+01:00","title":"Standup"}],"kind":"events",)"
                                   R"("time_zone":"Europe\/Berlin","to":"2025-03-07T00:00:00+01:00","total":2})")
      << "two calendars, the same title";

  // All four open titles hold an "a"; the expected order is the order the tool gives.
  auto tasks = tool.calendar.run(*parse_json(R"({"kind":"reminders","query":"a"})"));
  ASSERT_TRUE(turn_until([&] { return tasks.done(); }, 60));
  auto doc = parse_json(tasks.result().text);
  ASSERT_TRUE(doc) << tasks.result().text;
  ASSERT_TRUE(tasks.result().ok) << tasks.result().text;
  std::vector<std::string> titles;
  for (const auto& item : (*doc)["items"]) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Pay rent", "Taxes", "Zebra", "apple"}));
}

// The store keeps each calendar's events between questions; a change made
// by another program (a calendar app, a sync) is in the next answer.
TEST_F(EdsCalendar, ChangesByOtherProgramsAreInTheNextAnswer) {
  // A failed read is returned as one "failed: ..." entry, so the mismatch shows the store's
  // message.
  auto titles = [&] {
    auto got = events("2025-03-06", "2025-03-07");
    std::vector<std::string> seen;
    if (!got) return std::vector<std::string>{"failed: " + got.error().message};
    for (const auto& e : ours(*got)) seen.push_back(e.title + " [" + e.calendar + "]");
    return seen;
  };
  ASSERT_EQ(titles(), (std::vector<std::string>{"Standup [Work]", "Standup [Home]"}));

  // A second, separate client on the Home calendar plays the other program.
  GErrorSlot error;
  GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
  ASSERT_TRUE(registry) << error.get()->message;
  GObjectPtr<ESource> home(e_source_registry_ref_source(registry.get(), "vesk-test-home"));
  ASSERT_TRUE(home);
  GObjectPtr<ECalClient> other(
      E_CAL_CLIENT(e_cal_client_connect_sync(home.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 30, nullptr, error.out())));
  ASSERT_TRUE(other) << error.get()->message;
  // The backend's revision, read synchronously; an empty string when it cannot be read.
  auto revision = [&] {
    gchar* raw = nullptr;
    e_client_get_backend_property_sync(E_CLIENT(other.get()), CLIENT_BACKEND_PROPERTY_REVISION, &raw, nullptr, nullptr);
    GCharPtr value(raw);
    return std::string(value ? value.get() : "");
  };
  // Each change waits for the store's notice of it, which reaches every
  // client on this connection in the same main-loop turn.
  auto change = [&](const std::function<bool()>& act) {
    // A change only counts once the revision differs from the one read before it.
    const std::string before = revision();
    ASSERT_TRUE(act());
    ASSERT_TRUE(turn_until([&] { return revision() != before; }, 20));
  };
  // 11:00Z is 12:00 in Berlin, after both Standups and inside 2025-03-06.
  GObjectPtr<ICalComponent> lunch(i_cal_component_new_from_string(
      "BEGIN:VEVENT\r\nUID:lunch@vesk.test\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250306T110000Z\r\n"
      "DTEND:20250306T120000Z\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\n"));
  ASSERT_TRUE(lunch);
  change([&] {
    return e_cal_client_create_object_sync(other.get(), lunch.get(), E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                           nullptr);
  });
  EXPECT_EQ(titles(), (std::vector<std::string>{"Standup [Work]", "Standup [Home]", "Lunch [Home]"}));
  change([&] {
    // Removing the whole object leaves Home as the later tests expect it.
    return e_cal_client_remove_object_sync(other.get(), "lunch@vesk.test", nullptr, E_CAL_OBJ_MOD_ALL,
                                           E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
  });
  EXPECT_EQ(titles(), (std::vector<std::string>{"Standup [Work]", "Standup [Home]"}));
}

// Reading ahead after launch: the store is opened and every calendar read
// once, and the first question is answered from that. Counted on the
// test's own sources: the store's built-in calendar may change on its own
// when first opened.
class EdsReadAhead : public EdsCalendar {
 protected:
  using Counts = std::map<std::string, int>;

  // Waits until the read-ahead's callback runs, for the calendars, the task lists or both.
  void prepare(bool events, bool reminders) {
    bool done = false;
    store.prepare_then(events, reminders, [&] { done = true; });
    ASSERT_TRUE(turn_until([&] { return done; }, 60));
  }
  // The counts of the test's own sources.
  static Counts ours(const Counts& all) {
    Counts mine;
    // Travel is left out, so the expected counts name only Work, Home and the task list.
    for (const char* uid : {"vesk-test-work", "vesk-test-home", "vesk-test-tasks"}) {
      if (auto found = all.find(uid); found != all.end()) mine[uid] = found->second;
    }
    return mine;
  }
  // counts() holds every source the store touched; these keep only the test's own.
  Counts opened() { return ours(store.counts().clients_opened); }
  Counts read() { return ours(store.counts().event_reads); }
  std::vector<std::string> titles(const char* from, const char* to) {
    auto got = events(from, to);
    if (!got) return {"failed: " + got.error().message};
    std::vector<std::string> seen;
    for (const auto& e : EdsCalendar::ours(*got)) seen.push_back(e.title + " [" + e.calendar + "]");
    return seen;
  }
  // std::map compares by sorted key, so the order written here does not matter.
  const Counts kCalendarsOnce{{"vesk-test-home", 1}, {"vesk-test-work", 1}};
  const Counts kAllOnce{{"vesk-test-home", 1}, {"vesk-test-tasks", 1}, {"vesk-test-work", 1}};
};

TEST_F(EdsReadAhead, TheFirstQuestionOpensAndReadsNothingMore) {
  // Only calendars are read ahead: one registry, Work and Home each opened and read once.
  prepare(true, false);
  EXPECT_EQ(store.counts().registries_opened, 1);
  EXPECT_EQ(opened(), kCalendarsOnce) << "only the calendars: the task lists were not asked for";
  EXPECT_EQ(read(), kCalendarsOnce);

  EXPECT_EQ(titles("2025-03-06", "2025-03-07"), (std::vector<std::string>{"Standup [Work]", "Standup [Home]"}));
  EXPECT_EQ(store.counts().registries_opened, 1);
  EXPECT_EQ(opened(), kCalendarsOnce);
  EXPECT_EQ(read(), kCalendarsOnce) << "the question read the calendars again";

  // Reading ahead the task lists opens Errands once; event reads stay as they were.
  prepare(false, true);
  EXPECT_EQ(opened(), kAllOnce);
  auto tasks = reminders(std::nullopt);
  ASSERT_TRUE(tasks) << tasks.error().message;
  EXPECT_EQ(std::ranges::count(*tasks, std::string("Errands"), &CalendarReminder::list), 4);
  EXPECT_EQ(opened(), kAllOnce) << "a task list was opened again";
  EXPECT_EQ(read(), kCalendarsOnce);
}

TEST_F(EdsReadAhead, AQuestionWhileReadingAheadJoinsItAndIsWhole) {
  bool prepared = false;
  // All three requests go in before the loop turns, so the question and the second read-ahead
  // arrive while the first is under way.
  store.prepare_then(true, true, [&] { prepared = true; });
  std::optional<Result<std::vector<CalendarEvent>>> got;
  store.events(at("2025-03-06"), at("2025-03-07"), [&](auto list) { got.emplace(std::move(list)); });
  // And one more reading ahead asked meanwhile (the person allows access
  // while the launch's own is under way).
  store.prepare(true, false);
  ASSERT_TRUE(turn_until([&] { return prepared && got.has_value(); }, 60));
  ASSERT_TRUE(*got) << got->error().message;
  std::vector<std::string> seen;
  for (const auto& e : EdsCalendar::ours(**got)) seen.push_back(e.title + " [" + e.calendar + "]");
  EXPECT_EQ(seen, (std::vector<std::string>{"Standup [Work]", "Standup [Home]"}));
  bool again = false;
  // The counts are read only after this further prepare_then has called back.
  store.prepare_then(false, false, [&] { again = true; });
  ASSERT_TRUE(turn_until([&] { return again; }, 60));
  EXPECT_EQ(store.counts().registries_opened, 1) << "the store was opened twice";
  EXPECT_EQ(opened(), kAllOnce) << "a source was opened twice";
  EXPECT_EQ(read(), kCalendarsOnce) << "a calendar was read twice";
}

// Another program (a calendar app, a sync) changes the Work calendar.
class EdsKeptFresh : public EdsReadAhead {
 protected:
  // A client of its own on Work for each test, made before the store reads anything.
  void SetUp() override {
    GErrorSlot error;
    registry_ = GObjectPtr<ESourceRegistry>(e_source_registry_new_sync(nullptr, error.out()));
    ASSERT_TRUE(registry_) << error.get()->message;
    GObjectPtr<ESource> work(e_source_registry_ref_source(registry_.get(), "vesk-test-work"));
    ASSERT_TRUE(work);
    // Not waiting for the backend to report itself connected: that report
    // comes through the main loop, which does not turn here.
    other_ = GObjectPtr<ECalClient>(E_CAL_CLIENT(e_cal_client_connect_sync(
        work.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, error.out())));
    ASSERT_TRUE(other_) << error.get()->message;
  }
  // Removes the added review so later tests see Work unchanged; a failure when no review exists is
  // ignored.
  void TearDown() override {
    if (other_) {
      e_cal_client_remove_object_sync(other_.get(), "review@vesk.test", nullptr, E_CAL_OBJ_MOD_ALL,
                                      E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr);
    }
  }
  std::string revision() {
    gchar* raw = nullptr;
    e_client_get_backend_property_sync(E_CLIENT(other_.get()), CLIENT_BACKEND_PROPERTY_REVISION, &raw, nullptr,
                                       nullptr);
    GCharPtr value(raw);
    return value ? value.get() : "";
  }
  // Adds an event on 2025-05-02 and waits for the store's notice of it,
  // which reaches every client on this connection in the same turn.
  void add_review() {
    // The review is 09:00Z on 2025-05-02, inside the range the tests ask about.
    const std::string before = revision();
    GObjectPtr<ICalComponent> review(i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:review@vesk.test\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250502T090000Z\r\n"
        "DTEND:20250502T100000Z\r\nSUMMARY:Review\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(review);
    GErrorSlot error;
    ASSERT_TRUE(e_cal_client_create_object_sync(other_.get(), review.get(), E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                                error.out()))
        << error.get()->message;
    ASSERT_TRUE(turn_until([&] { return revision() != before; }, 20));
  }
  // read() returns a copy, and operator[] gives 0 for a calendar not read yet.
  int work_reads() { return read()["vesk-test-work"]; }

  GObjectPtr<ESourceRegistry> registry_;
  GObjectPtr<ECalClient> other_;
};

TEST_F(EdsKeptFresh, AChangeIsReadInTheBackgroundAndInTheNextAnswer) {
  // After the read-ahead, Work has been read once and holds nothing on 05-02.
  prepare(true, false);
  ASSERT_EQ(titles("2025-05-02", "2025-05-03"), std::vector<std::string>{});
  ASSERT_EQ(work_reads(), 1);

  add_review();
  // The store reads Work again on its own, once, after the change notice.
  ASSERT_TRUE(turn_until([&] { return work_reads() == 2; }, 20)) << "the change was not read in the background";
  EXPECT_EQ(titles("2025-05-02", "2025-05-03"), (std::vector<std::string>{"Review [Work]"}));
  EXPECT_EQ(work_reads(), 2) << "the question read the calendar again";
  EXPECT_EQ(read()["vesk-test-home"], 1) << "an unchanged calendar was read again";
}

TEST_F(EdsKeptFresh, AQuestionRightAfterAChangeHasIt) {
  prepare(true, false);
  add_review();
  // No wait for a background read: the question itself must see the review.
  EXPECT_EQ(titles("2025-05-02", "2025-05-03"), (std::vector<std::string>{"Review [Work]"}));
}

TEST_F(EdsKeptFresh, NothingIsReadInTheBackgroundOnceTheCalendarIsSwitchedOff) {
  prepare(true, false);
  prepare(false, false);
  // With both kinds switched off, the change notice must not lead to a read.
  add_review();
  // Longer than the store waits for a burst of changes to settle.
  EXPECT_FALSE(turn_until([&] { return work_reads() != 1; }, 3)) << "read while switched off";
  EXPECT_EQ(titles("2025-05-02", "2025-05-03"), (std::vector<std::string>{"Review [Work]"}))
      << "a question still reads the change";
}

TEST_F(EdsCalendar, ACorruptCalendarFileFailsTheAnswerClearlyAndTheStoreRecovers) {
  GErrorSlot error;
  GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
  ASSERT_TRUE(registry) << error.get()->message;
  // Bytes that are not valid iCalendar; the explicit length of 38 keeps the bytes past the
  // embedded zero byte.
  add_source(registry.get(), "vesk-test-corrupt", "Broken", false,
             std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:2025\xff\x00garbage", 38) + "\n\x01\x02");
  Tool tool(loop, store);
  const auto started = std::chrono::steady_clock::now();
  auto run = tool.calendar.run(*parse_json(R"({"kind":"events","from":"2025-03-06","to":"2025-03-07"})"));
  ASSERT_TRUE(turn_until([&] { return run.done(); }, 60)) << "the answer hangs";
  const auto waited = std::chrono::steady_clock::now() - started;
  // Removed before the checks, so the later tests get a healthy store even when a check below
  // fails.
  remove_source(registry.get(), "vesk-test-corrupt");
  EXPECT_FALSE(run.result().ok) << run.result().text;
  EXPECT_EQ(run.result().text, kUnreadable) << "no partial list from the healthy calendars";
  // The answer must fail within 12 s rather than wait out the 60 given to turn_until.
  EXPECT_LT(waited, std::chrono::seconds(12)) << "beyond the store's own wait";

  // Once the broken calendar is gone, the same store answers again.
  auto again = tool.calendar.run(*parse_json(R"({"kind":"events","from":"2025-03-06","to":"2025-03-07"})"));
  ASSERT_TRUE(turn_until([&] { return again.done(); }, 60));
  EXPECT_TRUE(again.result().ok) << again.result().text;
  // The same question again, with the broken source gone, succeeds with a total of 2.
  EXPECT_NE(again.result().text.find(R"("total":2)"), std::string::npos) << again.result().text;
}

// The calendar factory dies between two questions (a crash, a session
// restart): the calendars opened for the first are gone. The next answer is
// either whole, from a factory that the bus starts again, or the clear
// failure, and never the empty or partial list of a dead connection.
TEST_F(EdsCalendar, AFactoryThatDiesBetweenQuestionsNeverGivesAPartialAnswer) {
  Tool tool(loop, store);
  const char* ask = R"({"kind":"events","from":"2025-03-06","to":"2025-03-07","query":"standup"})";
  auto first = tool.calendar.run(*parse_json(ask));
  ASSERT_TRUE(turn_until([&] { return first.done(); }, 60));
  ASSERT_TRUE(first.result().ok) << first.result().text;
  // The first answer is whole, so the factory has calendars open when it is killed.
  ASSERT_NE(first.result().text.find(R"("total":2)"), std::string::npos) << first.result().text;

  // SIGKILL leaves the factory no chance to close its calendars.
  const pid_t factory = bus_owner_pid("org.gnome.evolution.dataserver.Calendar8");
  ASSERT_GT(factory, 0);
  ASSERT_EQ(kill(factory, SIGKILL), 0);
  // Waits until the process is gone or another process owns the name.
  ASSERT_TRUE(turn_until(
      [&] { return kill(factory, 0) != 0 || bus_owner_pid("org.gnome.evolution.dataserver.Calendar8") != factory; },
      10));

  const auto started = std::chrono::steady_clock::now();
  auto second = tool.calendar.run(*parse_json(ask));
  ASSERT_TRUE(turn_until([&] { return second.done(); }, 60)) << "the answer hangs";
  // Either outcome must come within 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  if (second.result().ok) {
    EXPECT_NE(second.result().text.find(R"("total":2)"), std::string::npos) << second.result().text;
  } else {
    EXPECT_EQ(second.result().text, kUnreadable);
  }
  // And the question after that is answered whole.
  auto third = tool.calendar.run(*parse_json(ask));
  ASSERT_TRUE(turn_until([&] { return third.done(); }, 60));
  EXPECT_TRUE(third.result().ok) << third.result().text;
  EXPECT_NE(third.result().text.find(R"("total":2)"), std::string::npos) << third.result().text;
}

// A bus of the test's own with no services to start on demand: there the
// calendar store is missing altogether, or (with only the source registry
// started on it) its calendar factory is.
class BareBus {
 public:
  // The private bus's config has a permissive policy and no service folders, so nothing is started
  // on demand.
  BareBus() {
    config_ = fs::path(g_get_user_runtime_dir()) / "vesk-bare-bus.conf";
    std::ofstream(config_) << R"(<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>)";
    const std::string arg = "--config-file=" + config_.string();
    GErrorSlot error;
    daemon_ = GObjectPtr<GSubprocess>(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out(), "dbus-daemon",
                                                       arg.c_str(), "--nofork", "--print-address=1", nullptr));
    // A daemon that did not start leaves address_ empty, which both tests assert against.
    if (!daemon_) return;
    GObjectPtr<GDataInputStream> out(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    GCharPtr line(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
    if (line) address_ = line.get();
  }
  ~BareBus() {
    // The registry is stopped first, then the bus it runs on; null processes are skipped.
    for (auto& p : {registry_.get(), daemon_.get()}) {
      if (p) g_subprocess_force_exit(p);
    }
  }
  const std::string& address() const { return address_; }

  // Starts the source registry on this bus and waits until it holds its name.
  bool start_registry() {
    // The first of the two libexec folders that holds evolution-source-registry is used.
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    for (const char* dir : {"/usr/libexec", "/usr/libexec/evolution-data-server"}) {
      const std::string path = std::string(dir) + "/evolution-source-registry";
      if (!fs::exists(path)) continue;
      registry_ = GObjectPtr<GSubprocess>(g_subprocess_launcher_spawn(launcher.get(), nullptr, path.c_str(), nullptr));
      break;
    }
    if (!registry_) return false;
    // A client connection to the bare bus, registered with the daemon so it can ask NameHasOwner.
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!bus) return false;
    // Any failed call counts as not owned yet.
    const auto owned = [&] {
      GVariantPtr reply(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.gnome.evolution.dataserver.Sources5"), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
      gboolean has_owner = FALSE;
      if (reply) g_variant_get(reply.get(), "(b)", &has_owner);
      return has_owner == TRUE;
    };
    // Asked again every 50 ms: the name changes on another bus, which wakes
    // nothing on this process's main loop (waiting for the loop to turn
    // instead left the registry unnoticed for some 16 s).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Gives up after 20 s.
    while (!owned()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      vesk::testing::pump(50);
    }
    return true;
  }

 private:
  fs::path config_;
  std::string address_;
  GObjectPtr<GSubprocess> daemon_;
  GObjectPtr<GSubprocess> registry_;
};

// Runs the "Absent" test below in a child of this program on `bus`: the
// store's bus is the process's one session bus, so it cannot be swapped in
// place. The child's verdict is the test's.
void run_absent_child(const BareBus& bus) {
  // The child is this same binary, filtered to EdsCalendarAbsent, with the bare bus as its session
  // bus; stdout and stderr come back merged.
  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
  g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "VESK_TEST_BARE_BUS", "1", TRUE);
  GErrorSlot error;
  GObjectPtr<GSubprocess> child(g_subprocess_launcher_spawn(launcher.get(), error.out(), "/proc/self/exe",
                                                            "--gtest_filter=EdsCalendarAbsent.*", nullptr));
  ASSERT_TRUE(child) << error.get()->message;
  GCharPtr out;
  char* raw = nullptr;
  ASSERT_TRUE(g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, &raw, nullptr, error.out()))
      << error.get()->message;
  out.reset(raw);
  EXPECT_TRUE(g_subprocess_get_successful(child.get())) << out.get();
  // Checks the summary line too: a child that skipped the test exits successfully but passes no
  // test.
  EXPECT_NE(std::string(out.get()).find("[  PASSED  ] 1 test"), std::string::npos) << out.get();
}

// Nothing at all answers on this bus.
TEST(EdsCalendarDown, NoCalendarServiceOnTheBusGivesTheClearFailureAtOnce) {
  BareBus bus;
  ASSERT_FALSE(bus.address().empty());
  run_absent_child(bus);
}

// Only the registry runs: sources can be listed, but no calendar factory is there to open them.
TEST(EdsCalendarDown, ARegistryWithoutItsCalendarFactoryGivesTheClearFailureInTime) {
  BareBus bus;
  ASSERT_FALSE(bus.address().empty());
  ASSERT_TRUE(bus.start_registry());
  run_absent_child(bus);
}

// Runs only as the child of the two tests above.
TEST(EdsCalendarAbsent, AnswersTheClearFailure) {
  // Skipped in the main run; only the child started by run_absent_child sets the variable.
  if (!std::getenv("VESK_TEST_BARE_BUS")) GTEST_SKIP() << "runs as the child of EdsCalendarDown";
  GlibLoop loop;
  EdsCalendarStore store{loop};
  // The events and the reminders question, each through a new Tool on the same store.
  for (const char* ask : {R"({"kind":"events","from":"2025-03-06","to":"2025-03-07"})", R"({"kind":"reminders"})"}) {
    Tool tool(loop, store);
    const auto started = std::chrono::steady_clock::now();
    auto run = tool.calendar.run(*parse_json(ask));
    ASSERT_TRUE(turn_until([&] { return run.done(); }, 60)) << "the answer hangs";
    // The store's own wait for a calendar to come up is 10 s, twice at most.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(22)) << ask;
    EXPECT_FALSE(run.result().ok) << run.result().text;
    // The message names Calendar for events and Reminders for the task question.
    const std::string what = std::string(ask).find("events") != std::string::npos ? "Calendar" : "Reminders";
    EXPECT_EQ(run.result().text,
              R"({"error":"Vesk could not read )" + what + R"( on this Mac right now.","ok":false})");
  }
}

}  // namespace
}  // namespace vesk::linux_ui
