/*
 * Converts between moments and date text using ICU for zones and the calendar. Text is read in two
 * forms: an exact timestamp with a "Z" or offset suffix, or a local date and time read in a named
 * zone. Both readers check the fields with std::chrono before building a moment. Writing uses a
 * cached ICU formatter per zone and thread, and gives a fixed ISO-style form with the zone offset.
 */
#include "connectors/calendar_dates.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <charconv>
#include <map>
#include <memory>
#include <regex>

namespace vesk::connectors {

namespace {

using namespace std::chrono;

// The caller owns the result. ICU answers an unknown id with its unknown zone at offset zero, not
// with null.
std::unique_ptr<icu::TimeZone> zone_named(const std::string& zone) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

// Callers pass only regex-matched digits; text that cannot be read leaves 0.
int number(const std::string& digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

struct Fields {
  // Month and day default to 1 and the clock to midnight, so a date-only reading needs only the
  // year, month and day.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The calendar day must exist and the clock read within a day; a reader
// that rolled 2025-02-30 over into March would answer a date never asked for.
bool valid(const Fields& f) {
  // year_month_day::ok rejects month 0 or 13 and days past the month's end, leap years included:
  // 2024-02-29 passes and 2025-02-29 fails. The fields are never negative, so only upper bounds
  // are checked.
  auto ymd = year_month_day{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  return ymd.ok() && f.hour < 24 && f.minute < 60 && f.second < 60;
}

// Counts days from the Unix epoch on the proleptic Gregorian calendar, with no zone applied.
sys_days days_of(const Fields& f) {
  return sys_days{year{f.year} / month{static_cast<unsigned>(f.month)} / day{static_cast<unsigned>(f.day)}};
}

// Wall-clock fields in `zone` to the moment they name. A time that a clock
// change skips reads as the same span after the change.
std::optional<Instant> local_moment(const Fields& f, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone, which is why ownership is released to it.
  icu::GregorianCalendar calendar(zone_named(zone).release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // Clearing first makes milliseconds and every field not set below zero, instead of taking them
  // from the current time.
  calendar.clear();
  // ICU months count from 0, so March is passed as 2.
  calendar.set(f.year, f.month - 1, f.day, f.hour, f.minute, f.second);
  UDate ms = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // UDate is milliseconds since the epoch held in a double.
  return Instant{milliseconds{static_cast<long long>(ms)}};
}

std::optional<Instant> parse_internet(std::string_view text) {
  // Groups 1-6 are the date and time, 7 is the fraction, 9 the offset sign, and 10 and 11 the
  // offset hours and minutes. A "Z" suffix leaves 9 unmatched.
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|([+-])(\d{2}):(\d{2})))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  Fields f{number(m[1]), number(m[2]), number(m[3]), number(m[4]), number(m[5]), number(m[6])};
  if (!valid(f)) return std::nullopt;
  milliseconds fraction{0};
  if (m[7].matched) {
    // ".25" is 250 ms; digits past the millisecond are dropped.
    std::string digits = m[7].str().substr(1);
    // resize pads or cuts: ".5" becomes "500" and ".123456" becomes "123".
    digits.resize(3, '0');
    fraction = milliseconds{number(digits)};
  }
  minutes offset{0};
  if (m[9].matched) {
    int hours = number(m[10]), mins = number(m[11]);
    // Offsets like +24:00 or +05:60 are rejected.
    if (hours > 23 || mins > 59) return std::nullopt;
    offset = minutes{hours * 60 + mins};
    if (m[9] == "-") offset = -offset;
  }
  auto local = days_of(f) + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  // Subtracting the offset gives UTC: 2025-03-01T10:00:00+02:00 becomes 08:00:00Z.
  return time_point_cast<milliseconds>(local - offset) + fraction;
}

std::optional<Instant> parse_local(std::string_view text, const std::string& zone) {
  // A date alone, or a date with hours and minutes and optional seconds; no zone suffix is
  // accepted here.
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})(T(\d{2}):(\d{2})(:(\d{2}))?)?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  Fields f{number(m[1]), number(m[2]), number(m[3])};
  if (m[4].matched) {
    f.hour = number(m[5]);
    f.minute = number(m[6]);
    if (m[7].matched) f.second = number(m[8]);
  }
  if (!valid(f)) return std::nullopt;
  return local_moment(f, zone);
}

}  // namespace

// Gives the host zone's ICU id; the caller of detectHostTimeZone owns the zone, so it is freed on
// return.
std::string current_time_zone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

// Writes the moment as it reads on the wall in `zone`, for example "2025-03-01T10:00:00+02:00";
// the XXX pattern writes "Z" for zero offset.
std::string stamp(Instant time, const std::string& zone) {
  // Building a formatter costs far more than using one, and a document
  // stamps hundreds of dates: keep one per zone (and thread).
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
  auto found = formats.find(zone);
  if (found == formats.end()) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ssXXX"),
                                                          icu::Locale("en_US_POSIX"), status);
    // On failure the answer is an empty string. Nothing is cached, so the next call for that zone
    // tries again.
    if (U_FAILURE(status)) return {};
    format->adoptCalendar(new icu::GregorianCalendar(zone_named(zone).release(), status));
    if (U_FAILURE(status)) return {};
    found = formats.emplace(zone, std::move(format)).first;
  }
  icu::UnicodeString text;
  // The time since the epoch is counted in milliseconds here, the same unit UDate uses.
  found->second->format(static_cast<UDate>(time.time_since_epoch().count()), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The exact form is tried first. A string with a suffix never matches the local form, and
// "2025-03-01" alone reads as midnight in `zone`.
std::optional<Instant> parse_date(std::string_view text, const std::string& zone) {
  if (auto moment = parse_internet(text)) return moment;
  return parse_local(text, zone);
}

}  // namespace vesk::connectors
