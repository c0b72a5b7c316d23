/*
 * Answers one mac_calendar call. run checks the kind and the person's consent, reads from and to
 * as dates in the clock's zone, takes the limit and search text, then hands off to events or
 * reminders. Each of those awaits the store's callback, drops items whose text does not contain
 * the query ignoring case, sorts, writes at most limit items and reports the count before the cut
 * as total. request shows the consent dialog only while the kind is still not asked, and stores
 * the answer under consent_name.
 */
#include "connectors/local_calendar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "connectors/calendar_dates.h"

namespace vesk::connectors {

namespace {

using platform::CalendarEvent;
using platform::CalendarReminder;
using platform::Instant;

constexpr const char* kBadKind = "kind must be events or reminders.";
constexpr const char* kEventsNotAllowed = "Vesk is not allowed to read Calendar on this Mac.";
constexpr const char* kRemindersNotAllowed = "Vesk is not allowed to read Reminders on this Mac.";
constexpr const char* kBadDates = "from and to must be ISO 8601 dates.";
constexpr const char* kBadRange = "The range must end after it starts and span at most 92 days.";
// The store itself failed (not running, broken source): say so rather than
// answer an empty list that reads as "nothing on your calendar".
constexpr const char* kEventsUnreadable = "Vesk could not read Calendar on this Mac right now.";
constexpr const char* kRemindersUnreadable = "Vesk could not read Reminders on this Mac right now.";

// Seven days, the span of events searched when to is absent.
constexpr auto kWeek = std::chrono::seconds{604800};
// 92 days of 86400 seconds each, 7948800 seconds.
constexpr auto kMaxRange = std::chrono::seconds{static_cast<long long>(LocalCalendar::kMaxDays * 86400)};

// A number (a boolean counts as 0 or 1) truncated toward zero and clamped;
// anything else gives the default.
int limit_of(const Json& input) {
  auto found = input.find("limit");
  if (found == input.end()) return LocalCalendar::kDefaultLimit;
  double value;
  if (found->is_boolean()) value = found->get<bool>() ? 1 : 0;
  else if (found->is_number()) value = found->get<double>();
  else return LocalCalendar::kDefaultLimit;
  // Examples: 12.9 gives 12, 0.5 truncates to 0 and clamps to 1, true gives 1, and 1e9 clamps to
  // kMaxLimit, 200.
  value = std::trunc(value);
  return static_cast<int>(std::clamp(value, 1.0, static_cast<double>(LocalCalendar::kMaxLimit)));
}

// Strips ASCII whitespace at both ends; text of only whitespace becomes empty, which the callers
// treat as no query.
std::string trimmed(std::string s) {
  constexpr const char* kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::string query_of(const Json& input) {
  auto found = input.find("query");
  if (found == input.end() || !found->is_string()) return {};
  return trimmed(found->get<std::string>());
}

bool matches(const std::string& text, const std::string& query) {
  // An empty field never matches, so an event without a location is judged by its title and notes
  // alone.
  return !text.empty() && contains_ignoring_case(text, query);
}

// Empty location and notes are left out rather than written as empty strings, and notes are cut by
// grapheme_prefix to kNotesLength.
Json event_item(const CalendarEvent& e, const std::string& zone) {
  Json item = {{"title", e.title},
               {"start", stamp(e.start, zone)},
               {"end", stamp(e.end, zone)},
               {"all_day", e.all_day},
               {"calendar", e.calendar}};
  if (!e.location.empty()) item["location"] = e.location;
  if (!e.notes.empty()) item["notes"] = grapheme_prefix(e.notes, LocalCalendar::kNotesLength);
  return item;
}

Json reminder_item(const CalendarReminder& r, const std::string& zone) {
  Json item = {{"title", r.title}, {"list", r.list}};
  if (r.due) item["due"] = stamp(*r.due, zone);
  // A priority of zero or below is left out of the item.
  if (r.priority > 0) item["priority"] = r.priority;
  if (!r.notes.empty()) item["notes"] = grapheme_prefix(r.notes, LocalCalendar::kNotesLength);
  return item;
}

// Tasks without a due date come after every dated one; equal dates go by
// title, compared by code point.
bool reminder_before(const CalendarReminder& a, const CalendarReminder& b) {
  // Example: due 9:00 "B", due 9:00 "A" and undated "C" sort as A, B, C.
  if (a.due != b.due) {
    if (!a.due) return false;
    if (!b.due) return true;
    return *a.due < *b.due;
  }
  return a.title < b.title;
}

}  // namespace

WallClock WallClock::system() {
  // The time is truncated to whole milliseconds, and the zone is read afresh at each call rather
  // than once.
  return {[] { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); },
          [] { return current_time_zone(); }};
}

const char* consent_name(CalendarKind kind) { return kind == CalendarKind::events ? "events" : "reminders"; }

LocalCalendar::LocalCalendar(EventLoop& loop, platform::CalendarStore& store, bridge::ConsentStore& consent,
                             platform::ConsentPrompt& prompt, WallClock clock)
    : loop_(loop), store_(store), consent_(consent), prompt_(prompt), clock_(std::move(clock)) {}

std::string LocalCalendar::state(CalendarKind kind) const { return consent_.state(consent_name(kind)); }

void LocalCalendar::request(CalendarKind kind, std::function<void()> done) {
  // Already answered, allowed or denied: no dialog, and done is posted to the loop so it still
  // runs after request returns.
  if (state(kind) != bridge::ConsentStore::kNotAsked) {
    loop_.post(std::move(done));
    return;
  }
  auto ask = kind == CalendarKind::events ? platform::ConsentKind::events : platform::ConsentKind::reminders;
  prompt_.ask(ask, [this, kind, done = std::move(done)](bool allowed) {
    // The answer is stored before done runs, so done reading state() sees it.
    consent_.set(consent_name(kind), allowed);
    done();
  });
}

Task<ConnectorResult> LocalCalendar::run(Json input) {
  // A non-object argument becomes an empty object, which then fails for its missing kind.
  if (!input.is_object()) input = Json::object();
  auto kind_value = input.find("kind");
  std::optional<CalendarKind> kind;
  // Only the exact strings "events" and "reminders" select a kind; any other value, a non-string
  // included, fails with kBadKind.
  if (kind_value != input.end() && kind_value->is_string()) {
    if (*kind_value == "events") kind = CalendarKind::events;
    if (*kind_value == "reminders") kind = CalendarKind::reminders;
  }
  if (!kind) co_return connector_failure(kBadKind);

  // Consent is checked before the dates, so a kind that is not allowed reports that even when the
  // dates are bad.
  if (state(*kind) != bridge::ConsentStore::kAllowed) {
    co_return connector_failure(*kind == CalendarKind::events ? kEventsNotAllowed : kRemindersNotAllowed);
  }

  const std::string zone = clock_.time_zone();
  // A present key must give a date, whatever its value; an absent one is
  // simply not given.
  auto date_of = [&](const char* key) -> std::optional<std::optional<Instant>> {
    auto found = input.find(key);
    if (found == input.end()) return std::optional<Instant>{};
    if (!found->is_string()) return std::nullopt;
    auto date = parse_date(found->get_ref<const std::string&>(), zone);
    if (!date) return std::nullopt;
    return date;
  };
  auto from = date_of("from");
  auto to = date_of("to");
  // Both dates are checked even for reminders, so a bad from fails a reminders call although
  // reminders never use it.
  if (!from || !to) co_return connector_failure(kBadDates);

  int limit = limit_of(input);
  std::string query = query_of(input);

  // Reminders use only to, as a due-by bound, or none when it is absent; the range rules below do
  // not apply to them.
  if (*kind == CalendarKind::reminders) co_return co_await reminders(*to, limit, std::move(query), zone);

  // Example: with neither date, the range is now to now plus seven days; with only to, it starts
  // now.
  Instant start = from->value_or(clock_.now());
  Instant end = to->value_or(start + kWeek);
  // Equal ends fail too; a span of exactly 92 days passes and one second more fails.
  if (!(end > start) || end - start > kMaxRange) co_return connector_failure(kBadRange);
  co_return co_await events(start, end, limit, std::move(query), zone);
}

Task<ConnectorResult> LocalCalendar::events(Instant start, Instant end, int limit, std::string query,
                                            std::string zone) {
  auto fetched = co_await callback<Result<std::vector<CalendarEvent>>>(
      [&](auto done) { store_.events(start, end, std::move(done)); });
  // A failed Result means the store could not be read, which is kept apart from an empty list.
  if (!fetched) co_return connector_failure(kEventsUnreadable);

  auto& list = *fetched;
  // Filtering comes before the sort and the cut, so total counts every match, not only the items
  // written.
  if (!query.empty()) {
    std::erase_if(list, [&](const CalendarEvent& e) {
      return !matches(e.title, query) && !matches(e.location, query) && !matches(e.notes, query);
    });
  }
  // The stable sort keeps the store's order among events with the same start.
  std::ranges::stable_sort(list, {}, &CalendarEvent::start);

  Json items = Json::array();
  // limit_of never gives less than one, so any match yields at least one item.
  for (std::size_t i = 0; i < list.size() && i < static_cast<std::size_t>(limit); ++i) {
    items.push_back(event_item(list[i], zone));
  }
  // from and to echo the range actually searched, defaults included, in the clock's zone.
  co_return connector_result(true, {{"kind", "events"},
                                    {"from", stamp(start, zone)},
                                    {"to", stamp(end, zone)},
                                    {"time_zone", zone},
                                    {"total", list.size()},
                                    {"items", std::move(items)}});
}

Task<ConnectorResult> LocalCalendar::reminders(std::optional<Instant> due_by, int limit, std::string query,
                                               std::string zone) {
  auto fetched = co_await callback<Result<std::vector<CalendarReminder>>>(
      [&](auto done) { store_.reminders(due_by, std::move(done)); });
  if (!fetched) co_return connector_failure(kRemindersUnreadable);

  auto& list = *fetched;
  if (!query.empty()) {
    std::erase_if(list,
                  [&](const CalendarReminder& r) { return !matches(r.title, query) && !matches(r.notes, query); });
  }
  std::ranges::stable_sort(list, reminder_before);

  Json items = Json::array();
  for (std::size_t i = 0; i < list.size() && i < static_cast<std::size_t>(limit); ++i) {
    items.push_back(reminder_item(list[i], zone));
  }
  Json document = {{"kind", "reminders"}, {"time_zone", zone}, {"total", list.size()}, {"items", std::move(items)}};
  // due_by appears only when the call gave a to date.
  if (due_by) document["due_by"] = stamp(*due_by, zone);
  co_return connector_result(true, document);
}

}  // namespace vesk::connectors
