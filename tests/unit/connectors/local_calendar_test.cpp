/*
 * Exercises LocalCalendar directly on the fake store and a fake prompt, driven by a manual loop
 * and a fixed clock. A run returns a task that completes only once the loop runs; its result is
 * either a JSON document or an error object with ok false. The checks follow the order of
 * validation: kind first, then permission, then dates, then the range, before the store is
 * queried. Further tests pin down defaults, the limit, the query, sorting, the exact output bytes,
 * the cutting of notes, store failures and how a request asks for consent.
 */
#include "connectors/local_calendar.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace vesk::connectors {
namespace {

using namespace testing;

// Both kinds are allowed up front, so most tests get past the permission check.
struct Calendar : ::testing::Test {
  Calendar() {
    consent.set("events", true);
    consent.set("reminders", true);
  }

  // Runs one call to its end and returns the result.
  ConnectorResult call(const char* input) {
    auto task = calendar.run(*parse_json(input));
    loop.run_until_idle();
    EXPECT_TRUE(task.done()) << input;
    // A task that never finished yields an empty result, so the test goes on after the failed
    // expectation.
    return task.done() ? task.result() : ConnectorResult{};
  }
  Json document(const char* input) {
    auto out = call(input);
    EXPECT_TRUE(out.ok) << out.text;
    return *parse_json(out.text);
  }
  // Builds the exact bytes of a refusal; the keys come out in sorted order, "error" before "ok".
  static std::string failure(const char* message) {
    return std::string(R"({"error":")") + message + R"(","ok":false})";
  }
  // The event fields are in the store's order: title, start, end, the all-day flag (always false
  // here), calendar, location, notes.
  void add_event(std::string title, const char* start, const char* end, std::string location = {},
                 std::string notes = {}, std::string calendar_name = "Work") {
    store.events_in_store.push_back(
        {std::move(title), at(start), at(end), false, std::move(calendar_name), std::move(location), std::move(notes)});
  }

  ManualLoop loop;
  FakeCalendarStore store{loop};
  bridge::ConsentStore consent;
  FakeConsentPrompt prompt{loop};
  // Declared after everything it is given, so those members are built before it.
  LocalCalendar calendar{loop, store, consent, prompt, fixed_clock()};
};

// A kind that is missing, mistyped or of another case wins over a bad date, and none of these
// reach the store.
TEST_F(Calendar, TheKindIsCheckedFirstAndExactly) {
  for (const char* input :
       {R"({})", R"({"kind":"Events"})", R"({"kind":1})", R"({"kind":"tasks","from":"x"})", R"({"kind":["events"]})"}) {
    EXPECT_EQ(call(input), (ConnectorResult{false, failure("kind must be events or reminders.")})) << input;
  }
  EXPECT_TRUE(store.event_queries.empty());
}

// Denied and never asked are refused alike and before the bad dates are looked at; a run never
// opens a question.
TEST_F(Calendar, PermissionIsCheckedBeforeTheDatesAndNeverAsked) {
  for (const char* state : {"denied", "not-asked"}) {
    bridge::ConsentStore other;
    if (std::string(state) == "denied") {
      other.set("events", false);
      other.set("reminders", false);
    }
    LocalCalendar c{loop, store, other, prompt, fixed_clock()};
    auto events = c.run(*parse_json(R"({"kind":"events","from":"x"})"));
    auto reminders = c.run(*parse_json(R"({"kind":"reminders","to":"x"})"));
    loop.run_until_idle();
    EXPECT_EQ(events.result().text, failure("Vesk is not allowed to read Calendar on this Mac.")) << state;
    EXPECT_EQ(reminders.result().text, failure("Vesk is not allowed to read Reminders on this Mac.")) << state;
  }
  EXPECT_TRUE(prompt.questions.empty());
  EXPECT_TRUE(store.event_queries.empty());
  EXPECT_TRUE(store.reminder_queries.empty());
}

// A date that is present must parse: empty text, a number, null, hour 25, a word and false are all
// refused.
TEST_F(Calendar, APresentDateMustRead) {
  for (const char* input : {R"({"kind":"events","from":""})", R"({"kind":"events","from":5})",
                            R"({"kind":"events","to":null})", R"({"kind":"events","to":"2025-03-05T25:00"})",
                            R"({"kind":"reminders","from":"soon"})", R"({"kind":"reminders","to":false})"}) {
    EXPECT_EQ(call(input).text, failure("from and to must be ISO 8601 dates.")) << input;
  }
  EXPECT_TRUE(store.event_queries.empty());
}

// Without dates the range runs from now for seven days, and both ends are written with the zone's
// offset.
TEST_F(Calendar, TheRangeDefaultsToAWeekFromNow) {
  auto doc = document(R"({"kind":"events"})");
  EXPECT_EQ(doc["from"], "2025-03-04T09:00:00+01:00");
  EXPECT_EQ(doc["to"], "2025-03-11T09:00:00+01:00");
  EXPECT_EQ(doc["time_zone"], kZone);
  ASSERT_EQ(store.event_queries.size(), 1u);
  EXPECT_EQ(store.event_queries[0].start, at("2025-03-04T09:00"));

  // A bare date is read as midnight in the zone; seven days later also falls at +02:00.
  doc = document(R"({"kind":"events","from":"2025-04-01"})");
  EXPECT_EQ(doc["to"], "2025-04-08T00:00:00+02:00");  // 7 x 86400 s, across the clock change
}

// From the start of January, 31 + 28 + 31 days reach the start of April, so the third of April is
// exactly 92 days on and accepted.
TEST_F(Calendar, TheRangeMustEndAfterItStartsAndSpanAtMost92Days) {
  const std::string bad = failure("The range must end after it starts and span at most 92 days.");
  struct Case {
    const char* input;
    bool ok;
  } cases[] = {
      {R"({"kind":"events","from":"2025-01-01T00:00:00Z","to":"2025-04-03T00:00:00Z"})", true},   // 92 days
      {R"({"kind":"events","from":"2025-01-01T00:00:00Z","to":"2025-04-03T00:00:01Z"})", false},  // and 1 s
      {R"({"kind":"events","from":"2025-01-01T00:00:00Z","to":"2025-01-01T00:00:00Z"})", false},
      {R"({"kind":"events","from":"2025-01-02","to":"2025-01-01"})", false},
      {R"({"kind":"events","to":"2025-03-01"})", false},  // a lone "to" before now
      {R"({"kind":"events","to":"2025-03-05"})", true},
  };
  for (const auto& c : cases) {
    auto out = call(c.input);
    EXPECT_EQ(out.ok, c.ok) << c.input << " " << out.text;
    if (!c.ok) {
      EXPECT_EQ(out.text, bad);
    }
  }
  // Only the two accepted ranges queried the store.
  EXPECT_EQ(store.event_queries.size(), 2u);  // refused ranges read nothing
}

// With 250 matching events, total always reports all of them while items is limited.
TEST_F(Calendar, TheLimitIsTruncatedClampedOrDefaulted) {
  for (int i = 0; i < 250; ++i) add_event("E" + std::to_string(i), "2025-03-05T10:00", "2025-03-05T11:00");
  struct Case {
    const char* limit;
    std::size_t items;
  } cases[] = {{"0", 1},    {"-3", 1},    {"1000", 200},  {R"("10")", 50}, {"7.9", 7},
               {"true", 1}, {"null", 50}, {"1e300", 200}, {"-7.9", 1},     {"200", 200}};
  for (const auto& c : cases) {
    auto input = std::string(R"({"kind":"events","limit":)") + c.limit + "}";
    auto doc = document(input.c_str());
    EXPECT_EQ(doc["items"].size(), c.items) << c.limit;
    EXPECT_EQ(doc["total"], 250) << c.limit;
  }
}

TEST_F(Calendar, TheQueryMatchesTitleLocationOrNotesIgnoringCase) {
  add_event("Standup", "2025-03-05T10:00", "2025-03-05T10:15", "https://zoom.example/1");
  add_event("Lunch", "2025-03-05T12:00", "2025-03-05T13:00", "", "bring the ZOOM notes");
  add_event("Straße fegen", "2025-03-05T14:00", "2025-03-05T15:00");
  add_event("Dentist", "2025-03-05T16:00", "2025-03-05T17:00", "Main St", "");

  // The query is trimmed and compared without case: "ZOOM" finds one event by location and one by
  // notes, and "STRASSE" matches the title with ß.
  EXPECT_EQ(document(R"({"kind":"events","query":"ZOOM"})")["total"], 2);
  // A query of only white space, like a non-string one, filters nothing.
  EXPECT_EQ(document(R"({"kind":"events","query":"  \n "})")["total"], 4);
  EXPECT_EQ(document(R"({"kind":"events","query":"  dentist\n"})")["total"], 1);
  EXPECT_EQ(document(R"({"kind":"events","query":"STRASSE"})")["total"], 1);
  EXPECT_EQ(document(R"({"kind":"events","query":7})")["total"], 4);       // not a string: no filter
  EXPECT_EQ(document(R"({"kind":"events","query":"Work"})")["total"], 0);  // the calendar is not searched
}

// Ties on start keep the store's order: "Tie B" stays ahead of "Tie A" though it ends later, so
// the end plays no part.
TEST_F(Calendar, EventsAreSortedByStartKeepingTheStoresOrderOnTies) {
  add_event("Late", "2025-03-06T10:00", "2025-03-06T11:00");
  add_event("Tie B", "2025-03-05T10:00", "2025-03-05T11:00");
  add_event("Early", "2025-03-04T10:00", "2025-03-04T11:00");
  add_event("Tie A", "2025-03-05T10:00", "2025-03-05T10:30");
  auto doc = document(R"({"kind":"events"})");
  std::vector<std::string> titles;
  for (const auto& item : doc["items"]) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Early", "Tie B", "Tie A", "Late"}));
}

// Keys are sorted, "/" is escaped, non-ASCII text is kept as is; title and calendar are written
// even when empty, location and notes only when present.
TEST_F(Calendar, TheEventDocumentIsWrittenByteForByte) {
  add_event("Planning / review", "2025-03-05T10:00", "2025-03-05T11:30", "Room \"Ö\"", "Agenda\nfirst");
  store.events_in_store.push_back({"", at("2025-03-06"), at("2025-03-07"), true, "", "", ""});
  auto out = call(R"({"kind":"events","from":"2025-03-05","to":"2025-03-08"})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text,
            R"({"from":"2025-03-05T00:00:00+01:00","items":[)"
            R"({"all_day":false,"calendar":"Work","end":"2025-03-05T11:30:00+01:00","location":"Room \"Ö\"",)"
            R"("notes":"Agenda\nfirst","start":"2025-03-05T10:00:00+01:00","title":"Planning \/ review"},)"
            R"({"all_day":true,"calendar":"","end":"2025-03-07T00:00:00+01:00","start":"2025-03-06T00:00:00+01:00",)"
            R"("title":""}],"kind":"events","time_zone":"Europe\/Berlin","to":"2025-03-08T00:00:00+01:00","total":2})");
}

// Each emoji here is two code points, so the cut counts user-perceived characters, not bytes or
// code points; 600 become 500 in events and reminders alike.
TEST_F(Calendar, NotesAreCutTo500CharactersAsAPersonCountsThem) {
  std::string notes;
  for (int i = 0; i < 600; ++i) notes += "👍🏽";  // one character, several code points
  add_event("Long", "2025-03-05T10:00", "2025-03-05T11:00", "", notes);
  store.reminders_in_store.push_back({"Task", std::nullopt, 0, "List", notes});
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "👍🏽";
  EXPECT_EQ(document(R"({"kind":"events"})")["items"][0]["notes"], expected);
  EXPECT_EQ(document(R"({"kind":"reminders"})")["items"][0]["notes"], expected);
}

// A range with nothing in it is a success with an empty list and a total of 0.
TEST_F(Calendar, AnEmptyRangeIsNoFailure) {
  EXPECT_EQ(call(R"({"kind":"events","from":"2025-03-05","to":"2025-03-06"})").text,
            R"({"from":"2025-03-05T00:00:00+01:00","items":[],"kind":"events","time_zone":"Europe\/Berlin",)"
            R"("to":"2025-03-06T00:00:00+01:00","total":0})");
}

// Due time first, title second ("Buy" before "Pay rent"), undated at the end; there "Zebra" sorts
// before "apple", as a byte comparison puts capitals first. A priority of 0 and empty notes are
// left out.
TEST_F(Calendar, RemindersSortByDueThenTitleWithUndatedLast) {
  store.reminders_in_store = {
      {"apple", std::nullopt, 0, "Home", ""},         {"Pay rent", at("2025-03-10T09:00"), 1, "Home", "before noon"},
      {"Zebra", std::nullopt, 5, "Zoo", ""},          {"Call", at("2025-03-05T09:00"), 0, "Work", ""},
      {"Buy", at("2025-03-10T09:00"), 9, "Home", ""},
  };
  auto out = call(R"({"kind":"reminders","from":"2030-01-01"})");
  EXPECT_EQ(
      out.text,
      R"({"items":[)"
      R"({"due":"2025-03-05T09:00:00+01:00","list":"Work","title":"Call"},)"
      R"({"due":"2025-03-10T09:00:00+01:00","list":"Home","priority":9,"title":"Buy"},)"
      R"({"due":"2025-03-10T09:00:00+01:00","list":"Home","notes":"before noon","priority":1,"title":"Pay rent"},)"
      R"({"list":"Zoo","priority":5,"title":"Zebra"},{"list":"Home","title":"apple"}],)"
      R"("kind":"reminders","time_zone":"Europe\/Berlin","total":5})");
  ASSERT_EQ(store.reminder_queries.size(), 1u);
  // For reminders "from" is ignored, so the store is asked with no limit and the output has no
  // "from" or "to".
  EXPECT_FALSE(store.reminder_queries[0].has_value());  // "from" plays no part
}

TEST_F(Calendar, RemindersUpToTheDueByDateSearchTitleAndNotesOnly) {
  store.reminders_in_store = {
      {"Groceries", at("2025-03-05T09:00"), 0, "Errands", "milk"},
      {"Taxes", at("2025-04-30T09:00"), 0, "Errands", ""},
      {"Call mum", std::nullopt, 0, "Family", ""},
  };
  // "to" becomes the due-by limit at midnight; only "Groceries" is due by then, "Taxes" is later
  // and the undated one is left out.
  auto doc = document(R"({"kind":"reminders","to":"2025-03-31"})");
  EXPECT_EQ(doc["due_by"], "2025-03-31T00:00:00+02:00");
  EXPECT_EQ(doc["total"], 1);
  // The query searches title and notes, not the list name.
  EXPECT_EQ(document(R"({"kind":"reminders","query":"MILK"})")["total"], 1);
  EXPECT_EQ(document(R"({"kind":"reminders","query":"errands"})")["total"], 0);
  EXPECT_FALSE(document(R"({"kind":"reminders"})").contains("due_by"));
}

// A failing store gives a refusal naming the kind, not an empty document.
TEST_F(Calendar, ABrokenStoreIsAFailureNotAnEmptyList) {
  store.broken = true;
  EXPECT_EQ(call(R"({"kind":"events"})").text, failure("Vesk could not read Calendar on this Mac right now."));
  EXPECT_EQ(call(R"({"kind":"reminders"})").text, failure("Vesk could not read Reminders on this Mac right now."));
}

// A fresh consent store with nothing answered, so a request has to ask.
TEST_F(Calendar, ARequestAsksOnlyWhenNeverAnsweredAndKeepsTheAnswer) {
  bridge::ConsentStore fresh;
  LocalCalendar c{loop, store, fresh, prompt, fixed_clock()};
  int done = 0;
  c.request(CalendarKind::reminders, [&] { ++done; });
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].kind, platform::ConsentKind::reminders);
  prompt.answer(false);
  loop.run_until_idle();
  EXPECT_EQ(done, 1);
  // The answer is kept for reminders only; events are still never asked.
  EXPECT_EQ(c.state(CalendarKind::reminders), "denied");
  EXPECT_EQ(c.state(CalendarKind::events), "not-asked");

  // A second request for an answered kind asks nothing, and its callback still waits for the loop
  // rather than running inside the call.
  c.request(CalendarKind::reminders, [&] { ++done; });
  EXPECT_EQ(done, 1);  // never inside the call
  loop.run_until_idle();
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(prompt.questions.empty());
}

}  // namespace
}  // namespace vesk::connectors
