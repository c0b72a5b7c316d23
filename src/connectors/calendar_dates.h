#pragma once
// The date forms the calendar and location tools read and write. Local forms
// are read, and every date written, in a named time zone: the desktop's own
// in the app, a fixed one in tests.
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar_store.h"

namespace vesk::connectors {

using platform::Instant;

// The desktop's current time zone identifier ("Europe/Berlin"), read afresh
// each time so a change of zone shows at the next call.
std::string current_time_zone();

// An internet date-time in `zone`: 2025-03-04T09:30:00+01:00, or with Z when
// the zone is at offset zero at that moment.
std::string stamp(Instant time, const std::string& zone);

// The first of these forms that reads, else nullopt:
//   2025-03-04T09:30:00.250+01:00 / ...Z   (with a fraction)
//   2025-03-04T09:30:00+01:00 / ...Z
//   2025-03-04T09:30:15, 2025-03-04T09:30, 2025-03-04  (local time in `zone`)
std::optional<Instant> parse_date(std::string_view text, const std::string& zone);

}  // namespace vesk::connectors
