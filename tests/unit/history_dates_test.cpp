// New York day bounds, the strict date parser and the time displays of the
// order-history commands.
#include "dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "history.hpp"

namespace lodestar::cli {
namespace {

using namespace std::chrono;

// Forwards to utc_display, so the day-bound cases compare against the same text that TimeDisplay
// checks; milliseconds appear only when they are non-zero, as in the ".999" ends.
std::string iso_ms(std::int64_t ms) {
  return utc_display(ms);
}

// Builds a system_clock instant from epoch milliseconds, so a case can pin "now" to an exact
// moment instead of the real clock.
system_clock::time_point at(std::int64_t ms) {
  return system_clock::time_point(milliseconds(ms));
}

// Sets TZ for one scope and restores it.
class ScopedTz {
 public:
  // Saves any current TZ before overwriting it; tzset makes the C library reread TZ, otherwise
  // later local-time conversions would keep the previous zone.
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back the saved zone, or removes TZ if none was set, then calls tzset again so later tests
  // see the restored zone.
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds the prior TZ only when one existed; an empty optional tells the destructor to unset TZ
  // instead of restoring it.
  std::optional<std::string> old_;
};

// Each New York date maps to UTC bounds: midnight is 05:00 UTC on standard time and 04:00 UTC on
// daylight time, and the end is the next midnight minus 1 ms. For 2024-03-10, the next midnight is
// 2024-03-11 04:00 UTC, so the end is 03:59:59.999 and that day is only 23 hours long.
TEST(NewYorkDay, BoundsFollowDaylightSaving) {
  struct Case {
    const char* date;
    const char* midnight;
    const char* end_of_day;
  };
  const Case cases[] = {
      // Spring forward at 02:00: the day starts on standard time and ends on daylight time.
      {"2024-03-10", "2024-03-10 05:00:00 UTC", "2024-03-11 03:59:59.999 UTC"},
      // Fall back: starts on daylight time, ends on standard time.
      {"2024-11-03", "2024-11-03 04:00:00 UTC", "2024-11-04 04:59:59.999 UTC"},
      {"2024-07-01", "2024-07-01 04:00:00 UTC", "2024-07-02 03:59:59.999 UTC"},
      {"2024-01-15", "2024-01-15 05:00:00 UTC", "2024-01-16 04:59:59.999 UTC"},
      {"2024-02-29", "2024-02-29 05:00:00 UTC", "2024-03-01 04:59:59.999 UTC"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_date(c.date);
    // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<CalendarDate>(parsed)) << c.date;
    const CalendarDate d = std::get<CalendarDate>(parsed);
    // The bounds return an optional; a date that parsed must always produce a value.
    EXPECT_EQ(iso_ms(ny_midnight_ms(d).value()), c.midnight) << c.date;
    EXPECT_EQ(iso_ms(ny_end_of_day_ms(d).value()), c.end_of_day) << c.date;
  }
  // Pins the raw millisecond value, passing the date brace-initialised as year, month and day
  // without going through the parser.
  EXPECT_EQ(ny_midnight_ms({2024, 3, 4}), 1709528400000);
}

// Reasons are compared verbatim and fall into four kinds: calendar range (2024-02-29 is valid,
// 2023-02-29 is not), input that stops short, wrong characters (a one-digit month, a sign,
// slashes, words), and anything after the day, even one space.
TEST(DateParser, IsStrictAndGivesItsReason) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr: parses
  };
  const Case cases[] = {
      {"2024-03-04", nullptr},
      {"2024-13-01", "input is out of range"},
      {"2024-02-30", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-01-32", "input is out of range"},
      {"", "premature end of input"},
      {"2024-01", "premature end of input"},
      {"2024-1-05", "input contains invalid characters"},
      {"+2024-01-01", "input contains invalid characters"},
      {"2024/01/01", "input contains invalid characters"},
      {"today", "input contains invalid characters"},
      {"2024-01-01x", "trailing input"},
      {"2024-01-01 ", "trailing input"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_date(c.text);
    if (c.reason == nullptr) {
      EXPECT_TRUE(std::holds_alternative<CalendarDate>(parsed)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
      EXPECT_EQ(std::get<std::string>(parsed), c.reason) << c.text;
    }
  }
}

TEST(HistoryRange, InvalidDatesGiveTheirLines) {
  const auto now = system_clock::now();
  OrderHistoryCommand bad_from;
  bad_from.from = "2024-13-01";
  // An invalid --from gets the "(expected YYYY-MM-DD)" hint and a trailing newline; the --to error
  // below ends with the reason and no hint.
  EXPECT_EQ(std::get<std::string>(resolve_history_range(bad_from, now)),
            "Invalid date '2024-13-01': input is out of range (expected YYYY-MM-DD)\n");

  OrderHistoryCommand bad_to;
  bad_to.to = "2024-3-1";
  EXPECT_EQ(std::get<std::string>(resolve_history_range(bad_to, now)),
            "Invalid date '2024-3-1': input contains invalid characters\n");

  OrderHistoryCommand both;
  both.from = "2024-03-10";
  both.to = "2024-03-10";
  // The same date at both ends covers the whole New York day, here the 23-hour spring-forward day.
  const auto range = std::get<HistoryRange>(resolve_history_range(both, now));
  EXPECT_EQ(iso_ms(range.from_ms), "2024-03-10 05:00:00 UTC");
  EXPECT_EQ(iso_ms(range.to_ms), "2024-03-11 03:59:59.999 UTC");
}

// Without --from the range starts at New York midnight of the local date,
// which depends on the machine's zone; without --to it ends now.
TEST(HistoryRange, TodayIsTheLocalDate) {
  struct Case {
    const char* tz;
    const char* now;  // UTC
    std::int64_t now_ms;
    const char* from;
  };
  // At 03:30 UTC on the 10th, Los Angeles (UTC-8) is still on the 9th, so the start is New York
  // midnight of the 9th at 05:00 UTC. On Kiritimati, 11:00 UTC plus 14 hours is 01:00 on the 11th,
  // and New York's midnight that day is 04:00 UTC.
  const Case cases[] = {
      {"UTC", "2024-03-10 03:30 UTC", 1710041400000, "2024-03-10 05:00:00 UTC"},
      // Still the 9th in Los Angeles.
      {"America/Los_Angeles", "2024-03-10 03:30 UTC", 1710041400000, "2024-03-09 05:00:00 UTC"},
      // Already the 11th on Kiritimati (UTC+14); New York is on daylight time by then.
      {"Pacific/Kiritimati", "2024-03-10 11:00 UTC", 1710068400000, "2024-03-11 04:00:00 UTC"},
  };
  for (const auto& c : cases) {
    // Scoped inside the loop, so each case's zone is restored before the next case sets its own.
    ScopedTz tz(c.tz);
    const auto range =
        std::get<HistoryRange>(resolve_history_range(OrderHistoryCommand{}, at(c.now_ms)));
    EXPECT_EQ(iso_ms(range.from_ms), c.from) << c.tz << " at " << c.now;
    // Without --to, the end is "now" to the millisecond, with no rounding to a day bound.
    EXPECT_EQ(range.to_ms, c.now_ms) << c.tz;
  }
}

TEST(TimeDisplay, UtcNewYorkAndLocalForms) {
  // Negative inputs step back to the earlier second (-1 gives 23:59:59.999 of the day before), and
  // the int64 extremes give an empty string instead of a date.
  EXPECT_EQ(utc_display(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_display(-1), "1969-12-31 23:59:59.999 UTC");
  EXPECT_EQ(utc_display(1710129599999), "2024-03-11 03:59:59.999 UTC");
  EXPECT_EQ(utc_display(INT64_MAX), "");
  EXPECT_EQ(utc_display(INT64_MIN), "");

  // The New York form carries the zone abbreviation, which switches between EST and EDT with the
  // date.
  EXPECT_EQ(ny_display(1709528400000), "2024-03-04 00:00:00 EST");
  EXPECT_EQ(ny_display(1719806400000), "2024-07-01 00:00:00 EDT");

  // local_display follows the process zone set through TZ. Fraction digits grow with the precision
  // needed: none for whole seconds, 3 for milliseconds, 6 for microseconds and 9 for nanoseconds.
  ScopedTz tz("Asia/Kolkata");
  const auto base = system_clock::time_point(seconds(1709528400));  // 10:30 in Kolkata
  EXPECT_EQ(local_display(base), "2024-03-04 10:30:00 +05:30");
  EXPECT_EQ(local_display(base + milliseconds(120)), "2024-03-04 10:30:00.120 +05:30");
  EXPECT_EQ(local_display(base + microseconds(1500)), "2024-03-04 10:30:00.001500 +05:30");
  // The cast keeps the added offset in system_clock's own duration type, so the sum stays a
  // system_clock::time_point.
  EXPECT_EQ(local_display(base + duration_cast<system_clock::duration>(nanoseconds(7))),
            "2024-03-04 10:30:00.000000007 +05:30");
  // Nested scopes: this one is destroyed first and restores Kolkata, then the outer one restores
  // the original zone; in March New York is at -05:00.
  ScopedTz west("America/New_York");
  EXPECT_EQ(local_display(base), "2024-03-04 00:00:00 -05:00");
}

}  // namespace
}  // namespace lodestar::cli
