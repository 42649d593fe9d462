/*
 * Converts calendar dates to epoch milliseconds and epoch milliseconds to display text. parse_date
 * checks the strict pattern. ny_local_ms turns a New York wall-clock time into an instant through
 * the date library's zone database, and gives none when the zone cannot be loaded, the day is
 * invalid or the local time does not exist. utc_display and ny_display share civil(), which splits
 * a millisecond count into date and time of day; ny_display adds the zone's offset first and falls
 * back to the UTC text. local_display uses localtime_r and tm_gmtoff instead of the zone database,
 * so it follows TZ.
 */
#include "dates.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <ctime>
#include <exception>

namespace lodestar::cli {

namespace {

using namespace std::chrono;

// 24 × 3600 × 1000; in_range uses it to turn day counts into milliseconds.
constexpr std::int64_t kMsPerDay = 86400000;

// locate_zone throws when the zone cannot be found or loaded. Returning null instead lets each
// caller pick its own fallback. The zone is looked up again on every call.
const date::time_zone* new_york() {
  try {
    return date::locate_zone("America/New_York");
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Example: 2024-03-10 02:30 falls in the spring-forward gap and gives none. An ambiguous fall-back
// time such as 01:30 in November takes the earlier instant, the daylight-time one.
std::optional<std::int64_t> ny_local_ms(CalendarDate d, milliseconds time_of_day) {
  const date::time_zone* zone = new_york();
  if (zone == nullptr) return std::nullopt;
  const date::year_month_day ymd{date::year{d.year}, date::month{d.month}, date::day{d.day}};
  // Rejects days such as February 30 or month 13 before any zone lookup.
  if (!ymd.ok()) return std::nullopt;
  const date::local_time<milliseconds> local = date::local_days{ymd} + time_of_day;
  try {
    // Given a choose argument, to_sys does not reject a time in a gap. This explicit check is what
    // turns a missing local time into none.
    if (zone->get_info(local).result == date::local_info::nonexistent) return std::nullopt;
    return zone->to_sys(local, date::choose::earliest).time_since_epoch().count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The calendar's range: years -32767 to 32767.
bool in_range(std::int64_t ms) {
  // Both bounds are computed once. hi is the last millisecond of 31 December of the maximum year:
  // one day past it, minus 1 ms. Both values fit easily in 64 bits.
  static const std::int64_t lo =
      date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count() * kMsPerDay;
  static const std::int64_t hi =
      (date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count() + 1) *
          kMsPerDay -
      1;
  // Instants outside these bounds would give civil a year the calendar cannot represent.
  return ms >= lo && ms <= hi;
}

// "." and 3, 6 or 9 digits of a sub-second part in nanoseconds; "" for zero.
std::string fraction(std::int64_t nanos) {
  // Example: 123000000 gives ".123", 123456000 gives ".123456", and 5 gives ".000000005".
  if (nanos == 0) return "";
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// "YYYY-MM-DD HH:MM:SS[.fff]" of a millisecond count (UTC, or local once
// the caller added the offset).
std::string civil(std::int64_t ms_since_epoch) {
  // floor, not truncation, so a negative count lands on the previous day with a positive time of
  // day: -1 gives 1969-12-31 23:59:59.999.
  const milliseconds t{ms_since_epoch};
  const auto days_part = floor<date::days>(t);
  const date::year_month_day ymd{date::sys_days{days_part}};
  const date::hh_mm_ss<milliseconds> tod{t - days_part};
  // subseconds are whole milliseconds, so scaling them to nanoseconds always makes fraction print
  // 3 digits or none.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     fraction(tod.subseconds().count() * 1000000));
}

}  // namespace

// Walks the pattern one position at a time. Digits accumulate into the current field, and each '-'
// moves to the next field. Example: "2024-3-04" fails at position 6, where a digit is expected but
// '-' is found, with "input contains invalid characters".
std::variant<CalendarDate, std::string> parse_date(std::string_view text) {
  static constexpr std::string_view kPattern = "dddd-dd-dd";
  int fields[3] = {0, 0, 0};
  int field = 0;
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    // The length is checked before the character, so "2024-0" reports "premature end of input".
    if (i >= text.size()) return std::string("premature end of input");
    const char c = text[i];
    if (kPattern[i] == '-') {
      if (c != '-') return std::string("input contains invalid characters");
      ++field;
      continue;
    }
    if (c < '0' || c > '9') return std::string("input contains invalid characters");
    fields[field] = fields[field] * 10 + (c - '0');
  }
  // Reached only after the whole pattern has matched: "2024-03-04Z" gives "trailing input".
  if (text.size() > kPattern.size()) return std::string("trailing input");
  const CalendarDate d{fields[0], static_cast<unsigned>(fields[1]),
                       static_cast<unsigned>(fields[2])};
  const date::year_month_day ymd{date::year{d.year}, date::month{d.month}, date::day{d.day}};
  // Four digits always make a valid year, so this failure comes from the month or day, e.g.
  // "2024-02-30".
  if (!ymd.ok()) return std::string("input is out of range");
  return d;
}

CalendarDate local_today(system_clock::time_point now) {
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
          static_cast<unsigned>(local.tm_mday)};
}

std::optional<std::int64_t> ny_midnight_ms(CalendarDate date) {
  return ny_local_ms(date, milliseconds{0});
}

std::optional<std::int64_t> ny_end_of_day_ms(CalendarDate date) {
  // The last millisecond of the day, so the range end is inclusive.
  return ny_local_ms(date, hours{23} + minutes{59} + seconds{59} + milliseconds{999});
}

std::int64_t epoch_ms(system_clock::time_point t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

std::string utc_display(std::int64_t ms) {
  if (!in_range(ms)) return "";
  return civil(ms) + " UTC";
}

std::string ny_display(std::int64_t ms) {
  const date::time_zone* zone = new_york();
  // An out-of-range instant also goes to utc_display and therefore yields "".
  if (zone == nullptr || !in_range(ms)) return utc_display(ms);
  const date::sys_time<milliseconds> t{milliseconds{ms}};
  // Looks up the offset and abbreviation in force at that instant. Formatting the shifted count as
  // if it were UTC gives the wall clock. Example: 2024-03-04 05:00 UTC with offset -5 h gives
  // "2024-03-04 00:00:00 EST".
  const date::sys_info info = zone->get_info(t);
  return civil(ms + duration_cast<milliseconds>(info.offset).count()) + " " + info.abbrev;
}

std::string local_display(system_clock::time_point t) {
  // Flooring keeps nanos within [0, 1e9) for times before the epoch too.
  const auto whole = floor<seconds>(t);
  const std::int64_t nanos = duration_cast<nanoseconds>(t - whole).count();
  const std::time_t secs = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&secs, &local);
  // Seconds east of UTC. Example: 3600 gives "+01:00" and -12600 gives "-03:30". Seconds are
  // appended only when the offset has some.
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  std::string zone = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                                 (magnitude % 3600) / 60);
  if (magnitude % 60 != 0) zone += fmt::format(":{:02}", magnitude % 60);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     fraction(nanos), zone);
}

}  // namespace lodestar::cli
