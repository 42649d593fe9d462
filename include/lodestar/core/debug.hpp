// Process-wide diagnostics: the LODESTAR_DEBUG switch and time-stamped lines.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lodestar {

// True when LODESTAR_DEBUG is set (any valid UTF-8 value, empty included).
// Read once; the answer is cached for the life of the process.
bool debug_enabled();

// Writes "[%Y-%m-%d %H:%M:%S.mmm] {message}\n" (local time) to standard error
// in one write, and appends it to LOG_PATH when set. Never fails.
void log_always(std::string_view message);

// The line log_always writes for `now` (local time, honouring TZ).
std::string format_log_line(std::string_view message, std::chrono::system_clock::time_point now);

// Writes `line` to standard error in one write when debug_enabled(). Never fails.
void debug_print(std::string_view line);

// Optional copy of every log_always line: lodestar-cli sets it from
// `[tui] debug_log` (frontend::use_debug_log); lodestar-tui sends all of
// standard error to that file instead.
// The file is created owner-only: it holds the same wire traffic as the log.
struct LogPath {
  std::shared_mutex lock;
  std::optional<std::string> path;
};
LogPath& log_path();

// Debug forms used by diagnostics: Some("x") / None, "x" quoted, [..] lists.
std::string debug_quoted(std::string_view text);
std::string debug_optional(const std::optional<std::string>& v);
std::string debug_optional(const std::optional<double>& v);
std::string debug_optional(const std::optional<std::map<std::string, std::string>>& v);
std::string debug_list(const std::vector<std::string>& items);         // ["a", "b"]
std::string debug_map(const std::map<std::string, std::string>& map);  // {"k": "v"}
std::string debug_map(const std::map<std::string, std::map<std::string, std::string>>& map);
// Debug form of a double: 1.0, 0.1, 1e-7, 1e16, NaN, inf.
std::string debug_float(double v);
// Shortest text that reads back as the same double (1 -> "1", 0.01 -> "0.01").
std::string format_float(double v);

}  // namespace lodestar
