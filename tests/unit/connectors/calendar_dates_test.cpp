/*
 * Tests the calendar date helpers. parse_date reads a fixed set of ISO 8601 forms, using the given
 * Z or offset and otherwise the named zone, and refuses anything else. stamp writes an instant
 * back out in a zone to whole seconds, dropping milliseconds, and writes Z when the offset is
 * zero.
 */
#include "connectors/calendar_dates.h"

#include <gtest/gtest.h>

namespace vesk::connectors {
namespace {

using namespace std::chrono;

// Builds the expected instant in UTC from calendar fields, so each case states its answer
// independently of the zone under test.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return Instant{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

TEST(CalendarDates, ReadsEachFormInItsOwnZoneOrTheLocalOne) {
  const std::string berlin = "Europe/Berlin";
  struct Case {
    const char* text;
    Instant expected;
  } cases[] = {
      {"2025-03-04", utc(2025, 3, 3, 23, 0, 0)},  // local midnight, CET is +01:00
      {"2025-03-04T09:30", utc(2025, 3, 4, 8, 30, 0)},
      {"2025-03-04T09:30:15", utc(2025, 3, 4, 8, 30, 15)},
      {"2025-03-04T09:30:15Z", utc(2025, 3, 4, 9, 30, 15)},
      {"2025-03-04T09:30:15.250+01:00", utc(2025, 3, 4, 8, 30, 15, 250)},
      {"2025-03-04T08:30:00.250Z", utc(2025, 3, 4, 8, 30, 0, 250)},
      {"2025-03-04T09:30:00-05:30", utc(2025, 3, 4, 15, 0, 0)},
      {"2025-07-01T12:00", utc(2025, 7, 1, 10, 0, 0)},  // summer time, +02:00
      {"2024-02-29", utc(2024, 2, 28, 23, 0, 0)},
  };
  // Dates alone read as local midnight, and local times follow the zone's offset on that date,
  // which is +02:00 in July.
  for (const auto& c : cases) {
    auto got = parse_date(c.text, berlin);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

// Refused inputs include impossible dates such as a non-leap 29 February, hour 24 and minute 60.
// Also refused are a space instead of T, short or unpadded fields, an hour alone, and offsets
// without a colon or without minutes. So are Z without seconds, surrounding whitespace and a
// fraction with no digits.
TEST(CalendarDates, RefusesWhatNoFormReads) {
  for (const char* text :
       {"", "x", "2025-02-30", "2025-13-01", "2025-03-04T24:00", "2025-03-04T09:60", "2025-03-04 09:30", "25-03-04",
        "2025-3-4", "2025-03-04T09", "2025-03-04T09:30:15+0100", "2025-03-04T09:30:15+01", "2025-03-04T09:30Z",
        " 2025-03-04", "2025-03-04\n", "2025-03-04T09:30:15.Z", "2023-02-29"}) {
    EXPECT_FALSE(parse_date(text, "Europe/Berlin").has_value()) << text;
  }
}

TEST(CalendarDates, StampsInTheZoneWithZAtOffsetZero) {
  EXPECT_EQ(stamp(utc(2025, 3, 4, 8, 30, 0), "Europe/Berlin"), "2025-03-04T09:30:00+01:00");
  EXPECT_EQ(stamp(utc(2025, 7, 4, 8, 30, 0), "Europe/Berlin"), "2025-07-04T10:30:00+02:00");
  // The 999 milliseconds are dropped rather than rounded up.
  EXPECT_EQ(stamp(utc(2025, 3, 4, 8, 30, 0, 999), "UTC"), "2025-03-04T08:30:00Z");
  EXPECT_EQ(stamp(utc(2025, 1, 4, 8, 30, 0), "Europe/London"), "2025-01-04T08:30:00Z");
  EXPECT_EQ(stamp(utc(2025, 3, 4, 8, 30, 0), "Asia/Kolkata"), "2025-03-04T14:00:00+05:30");
  EXPECT_EQ(stamp(utc(2025, 3, 4, 8, 30, 0), "America/New_York"), "2025-03-04T03:30:00-05:00");
}

TEST(CalendarDates, ALocalTimeTheClockChangeSkipsLandsAfterIt) {
  // Berlin skips 02:00-03:00 on 2025-03-30.
  auto skipped = parse_date("2025-03-30T02:30", "Europe/Berlin");
  ASSERT_TRUE(skipped);
  // 02:30 does not exist that day, so it moves forward by the skipped hour to 03:30 at +02:00.
  EXPECT_EQ(stamp(*skipped, "Europe/Berlin"), "2025-03-30T03:30:00+02:00");
}

// Only checks that some zone name is returned, whatever zone the machine is in.
TEST(CalendarDates, TheCurrentZoneIsANamedZone) { EXPECT_FALSE(current_time_zone().empty()); }

}  // namespace
}  // namespace vesk::connectors
