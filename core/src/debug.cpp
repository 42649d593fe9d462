/*
 * Writes log lines and renders values as debug text. log_always stamps a message with local time
 * to the millisecond, writes it to standard error and, while the shared LogPath holds a path,
 * appends it to that file. debug_print writes only when LODESTAR_DEBUG is set. The debug_*
 * functions render strings, optionals, lists and maps, quoting strings through base::quoted and
 * floats through float_debug.
 */
#include "lodestar/core/debug.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "float_text.hpp"
#include "lodestar/base/quote.hpp"
#include "lodestar/base/utf8.hpp"

namespace lodestar {

namespace {

// One write(2) call for the whole text where the kernel takes it whole;
// output errors are ignored.
void write_fd(int fd, std::string_view text) {
  // Partial writes continue from where the last one stopped. EINTR is retried, and a zero or
  // failed write ends the loop silently.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append_to_file(const std::string& path, std::string_view line) {
  // The file is opened and closed for each line and created with mode 0600. O_APPEND puts every
  // write at the file's current end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_fd(fd, line);
  ::close(fd);
}

}  // namespace

bool debug_enabled() {
  // The variable is read once per process, so later changes are ignored. Any value that is valid
  // UTF-8, including an empty one, enables debug output.
  static const bool enabled = [] {
    const char* value = std::getenv("LODESTAR_DEBUG");
    return value != nullptr && base::is_valid_utf8(value);
  }();
  return enabled;
}

std::string format_log_line(std::string_view message, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch());
  // floor keeps the fraction between 0 and 999 even before the epoch; 1700000000123 ms splits into
  // 1700000000 s and 123 ms.
  const auto whole = floor<seconds>(since_epoch);
  const auto millis = static_cast<int>((since_epoch - whole).count());
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // This appends the milliseconds right after the date and time, such as ".123".
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", millis);

  std::string line;
  // The 8 extra bytes are ".mmm", the brackets, the space and the newline, so the reservation is
  // exact.
  line.reserve(n + message.size() + 8);
  line += '[';
  line += stamp;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void log_always(std::string_view message) {
  const std::string line = format_log_line(message, std::chrono::system_clock::now());
  write_fd(STDERR_FILENO, line);
  LogPath& target = log_path();
  // The path is read under a shared lock, so several threads can log at once.
  std::shared_lock lock(target.lock);
  if (target.path) append_to_file(*target.path, line);
}

void debug_print(std::string_view line) {
  if (debug_enabled()) write_fd(STDERR_FILENO, line);
}

LogPath& log_path() {
  // A function-local static is created on first use and shared by every caller.
  static LogPath instance;
  return instance;
}

std::string debug_quoted(std::string_view text) {
  return base::quoted(text, base::QuoteStyle::Debug);
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

std::string debug_optional(const std::optional<double>& v) {
  return v ? "Some(" + debug_float(*v) + ")" : "None";
}

std::string debug_optional(const std::optional<std::map<std::string, std::string>>& v) {
  return v ? "Some(" + debug_map(*v) + ")" : "None";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items are joined with ", " inside brackets; an empty list gives "[]".
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

// std::map iterates in key order, so the output is sorted by key.
std::string debug_map(const std::map<std::string, std::string>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key) + ": " + debug_quoted(value);
  }
  return out + "}";
}

std::string debug_map(const std::map<std::string, std::map<std::string, std::string>>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key) + ": " + debug_map(value);
  }
  return out + "}";
}

std::string debug_float(double v) {
  return detail::float_debug(v);
}

std::string format_float(double v) {
  return detail::float_plain(v);
}

}  // namespace lodestar
