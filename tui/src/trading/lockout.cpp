/*
 * Turns the day's P/L into a dated lock-out and keeps it on disk. new_york_day maps an instant to
 * a New York calendar day number, and lock_due builds a Lockout once the P/L reaches minus the
 * limit. in_force compares the stored day with today's, so a lock lapses at New York midnight
 * without the file being deleted. lockout_text and parse_lockout are a strict round trip of three
 * key-value lines, which LockoutFile::load reads and LockoutFile::save writes through
 * base::replace_file.
 */
#include "trading/lockout.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lodestar/base/file_replace.hpp"
#include "view/format.hpp"

namespace lodestar::tui {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Resolved once, on the first call. If locate_zone throws because the database lacks the zone, the
// result is null and callers fall back to a fixed offset.
const date::time_zone* new_york() {
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone("America/New_York");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return zone;
}

// Accepts only a finite number that fills the whole text. "12.5x", "inf" and "nan" are rejected,
// and so is a leading '+', which from_chars does not take.
bool parse_number(std::string_view text, double& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// Reads exactly "YYYY-MM-DD" with fixed-width fields and rejects impossible dates through
// ymd.ok(), so "2025-02-30" fails. The result is days since 1970-01-01, the inverse of day_text.
bool parse_day(std::string_view text, std::int32_t& out) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto field = [&](std::size_t at, std::size_t n, auto& v) {
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, v);
    return ec == std::errc() && end == text.data() + at + n;
  };
  if (!field(0, 4, y) || !field(5, 2, m) || !field(8, 2, d)) return false;
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return false;
  out = static_cast<std::int32_t>(date::sys_days{ymd}.time_since_epoch().count());
  return true;
}

}  // namespace

// Example: epoch_ms 0 is 00:00 UTC on 1970-01-01, which is 19:00 on 1969-12-31 in New York, so the
// result is -1. floor rounds toward minus infinity, which keeps instants before 1970 on the right
// day.
std::int32_t new_york_day(std::int64_t epoch_ms) {
  const date::sys_time<milliseconds> instant{milliseconds{epoch_ms}};
  date::local_time<milliseconds> local;
  if (const date::time_zone* zone = new_york()) {
    local = zone->to_local(instant);
  } else {
    // This fixed UTC-5 ignores daylight saving, so in summer the day turns an hour later than New
    // York's.
    local = date::local_time<milliseconds>{instant.time_since_epoch() - std::chrono::hours{5}};
  }
  return static_cast<std::int32_t>(date::floor<date::days>(local).time_since_epoch().count());
}

// Day 0 gives "1970-01-01". The zero padding yields the fixed widths that parse_day requires.
std::string day_text(std::int32_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// A missing limit, or an unknown or non-finite P/L, means no lock. Example with limit 500: day_pl
// -500 locks, because equality counts, while -499.99 does not.
std::optional<Lockout> lock_due(const RiskSettings& settings, std::optional<double> day_pl,
                                std::int64_t now_ms) {
  if (!settings.daily_loss_limit || !day_pl || !std::isfinite(*day_pl)) return std::nullopt;
  if (*day_pl > -*settings.daily_loss_limit) return std::nullopt;
  return Lockout{new_york_day(now_ms), *day_pl, *settings.daily_loss_limit};
}

std::string format_limit(double amount) {
  // The 1e-9 tolerance treats 500.0000000001 as whole, while 500.5 keeps two decimals.
  const bool whole = std::fabs(amount - std::round(amount)) < 1e-9;
  return format_number(amount, whole ? 0 : 2);
}

std::string locked_text(const Lockout& lock) {
  return fmt::format("LOCKED day P/L {} (limit {})", format_signed(lock.day_pl, 2),
                     format_limit(lock.limit));
}

std::string lockout_text(const Lockout& lock) {
  // fmt's plain {} writes the shortest text that reads back as the same double, so parse_lockout
  // restores day_pl and limit exactly.
  return fmt::format("date {}\nday_pl {}\nlimit {}\n", day_text(lock.day), lock.day_pl, lock.limit);
}

std::optional<Lockout> parse_lockout(std::string_view text) {
  Lockout lock;
  bool have_date = false, have_pl = false, have_limit = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    bool ok = false;
    // The !have_* test turns a repeated key into a failure, and an unknown key leaves ok false, so
    // any line other than the three keys rejects the whole text.
    if (key == "date") ok = !have_date && (have_date = parse_day(value, lock.day));
    if (key == "day_pl") ok = !have_pl && (have_pl = parse_number(value, lock.day_pl));
    if (key == "limit") ok = !have_limit && (have_limit = parse_number(value, lock.limit));
    if (!ok) return std::nullopt;
  }
  if (!have_date || !have_pl || !have_limit) return std::nullopt;
  return lock;
}

fs::path lockout_path(const fs::path& state_dir) {
  return state_dir / "lockout";
}

Result<std::optional<Lockout>> LockoutFile::load() const {
  std::error_code ec;
  // A missing file, confirmed without an error, is the normal unlocked start. If exists itself
  // fails, the read below is still attempted and reports the problem.
  if (!fs::exists(path_, ec) && !ec) return std::optional<Lockout>{};
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    return Error::io(fmt::format("cannot read the lock file {}", path_.string()));
  }
  // An empty or partial file fails to parse and becomes a config error, never an absent lock.
  std::optional<Lockout> lock = parse_lockout(text.str());
  if (!lock) return Error::config(fmt::format("lock file {} not understood", path_.string()));
  return lock;
}

Status LockoutFile::save(const Lockout& lock) const {
  if (auto s = base::replace_file(path_, lockout_text(lock)); !s) return Error::io(s.error());
  std::error_code ec;
  // The permissions are narrowed after the replace, so an error returned here leaves the new
  // content already on disk.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) return Error::io(ec);
  return {};
}

}  // namespace lodestar::tui
