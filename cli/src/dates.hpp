// Calendar dates of the order-history commands: the trading day is New
// York's (the system's time-zone database, daylight saving included), while
// "today" is the date of the machine's local zone (TZ honoured).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lodestar::cli {

struct CalendarDate {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  bool operator==(const CalendarDate&) const = default;
};

// Strict "YYYY-MM-DD": four digits, "-", two digits, "-", two digits and
// nothing else, naming a real day. A failure carries its reason: "premature
// end of input", "input contains invalid characters", "trailing input" or
// "input is out of range".
std::variant<CalendarDate, std::string> parse_date(std::string_view text);

// The local calendar date at `now`.
CalendarDate local_today(std::chrono::system_clock::time_point now);

// 00:00:00 of the date in New York (the earlier instant when ambiguous), or
// none when that local time does not exist or the zone cannot be loaded.
std::optional<std::int64_t> ny_midnight_ms(CalendarDate date);
// 23:59:59.999 of the date in New York, with the same rules.
std::optional<std::int64_t> ny_end_of_day_ms(CalendarDate date);

std::int64_t epoch_ms(std::chrono::system_clock::time_point t);

// "2024-03-11 03:59:59.999 UTC" (the fraction only when not zero); "" when
// the instant is out of the calendar's range.
std::string utc_display(std::int64_t ms);
// "2024-03-04 00:00:00 EST": New York time with the zone's abbreviation.
std::string ny_display(std::int64_t ms);
// "2024-03-04 10:15:30.123456789 +01:00": local time (fraction of 3, 6 or 9
// digits, only when not zero) with the offset from UTC.
std::string local_display(std::chrono::system_clock::time_point t);

}  // namespace lodestar::cli
