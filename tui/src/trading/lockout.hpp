// The daily loss lock-out: once the day's P/L reaches minus daily_loss_limit,
// only exits and cancels go out until the next New York day. It is kept in the
// state directory with its date, so restarting the program does not lift it;
// deleting the file by hand is the only way around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/core/config.hpp"
#include "lodestar/core/error.hpp"

namespace lodestar::tui {

struct Lockout {
  std::int32_t day = 0;  // the New York date it holds for, in days since 1970-01-01
  double day_pl = 0;     // the day P/L that set it
  double limit = 0;      // the daily_loss_limit it reached
  bool operator==(const Lockout&) const = default;
};

// The New York calendar date of an instant, in days since 1970-01-01 (a fixed
// UTC-5 when the time zone database lacks New York).
std::int32_t new_york_day(std::int64_t epoch_ms);
// "2026-12-13".
std::string day_text(std::int32_t day);

inline bool in_force(const Lockout& lock, std::int64_t now_ms) {
  return lock.day == new_york_day(now_ms);
}

// A new lock when the limit is set and the day P/L is at or below minus it.
std::optional<Lockout> lock_due(const RiskSettings& settings, std::optional<double> day_pl,
                                std::int64_t now_ms);

// A limit as the header shows it: whole amounts without decimals ("500",
// "1 000"), others with two ("500.50").
std::string format_limit(double amount);

// The header's words: "LOCKED day P/L -512.30 (limit 500)".
std::string locked_text(const Lockout& lock);

// "date 2026-12-13\nday_pl -512.30\nlimit 500\n" and back. Anything else,
// a missing line or a bad number, reads as nothing.
std::string lockout_text(const Lockout& lock);
std::optional<Lockout> parse_lockout(std::string_view text);

// $XDG_STATE_HOME/lodestar/lockout (beside the watch list).
std::filesystem::path lockout_path(const std::filesystem::path& state_dir);

class LockoutFile {
 public:
  explicit LockoutFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Absent when there is no file. A file that cannot be read or understood is
  // an error naming it: the caller keeps the account locked for the day
  // rather than guess.
  Result<std::optional<Lockout>> load() const;
  // Atomic replacement, owner-only (0600).
  Status save(const Lockout& lock) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lodestar::tui
