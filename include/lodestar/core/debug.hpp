// Process-wide diagnostics: the LODESTAR_DEBUG switch and time-stamped lines.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace lodestar {

// True when LODESTAR_DEBUG is set (any valid UTF-8 value, empty included).
// Read once; the answer is cached for the life of the process.
bool debug_enabled();

// Writes "[%Y-%m-%d %H:%M:%S.mmm] {message}\n" (local time) to standard error
// in one write, and appends it to LOG_PATH when set. Never fails.
void log_always(std::string_view message);

// Optional copy of every log_always line. Nothing in the program sets it today.
struct LogPath {
  std::shared_mutex lock;
  std::optional<std::string> path;
};
LogPath& log_path();

// Debug forms used by diagnostics: Some("x") / None, "x" quoted, [..] lists.
std::string debug_quoted(std::string_view text);
std::string debug_optional(const std::optional<std::string>& v);
std::string debug_optional(const std::optional<double>& v);
// Shortest text that reads back as the same double (1 -> "1", 0.01 -> "0.01").
std::string format_float(double v);

}  // namespace lodestar
