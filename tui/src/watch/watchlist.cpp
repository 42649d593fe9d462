/*
 * Checks symbols, finds where the watch-list file lives, keeps an ordered list without duplicates,
 * and reads and writes the file. load parses one trimmed symbol per line and sets may_save_ from
 * the outcome. save checks may_save_ before replacing the file, so a file that was unreadable or
 * malformed is left untouched.
 */
#include "watch/watchlist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "lodestar/base/file_replace.hpp"

namespace lodestar::tui {

namespace fs = std::filesystem;

// Every byte must lie strictly between space and DEL. Spaces, tabs, control characters and every
// non-ASCII byte fail, whether char is signed or unsigned.
bool valid_symbol(std::string_view symbol) {
  if (symbol.empty()) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// XDG_STATE_HOME is used only when it starts with '/'; an empty or relative value falls through to
// HOME.
Result<fs::path> watchlist_path(const char* xdg_state_home, const char* home) {
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    return fs::path(xdg_state_home) / "lodestar" / "watchlist";
  }
  if (home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "state" / "lodestar" / "watchlist";
  }
  return Error::config("Cannot determine home directory");
}

Result<fs::path> default_watchlist_path() {
  return watchlist_path(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

WatchList::WatchList(const std::vector<std::string>& symbols) {
  for (const auto& s : symbols) add(s);
}

// The duplicate check is linear, so building a list of n symbols takes quadratic time.
bool WatchList::add(std::string symbol) {
  if (!valid_symbol(symbol) || contains(symbol)) return false;
  symbols_.push_back(std::move(symbol));
  return true;
}

bool WatchList::remove(std::string_view symbol) {
  auto it = std::find(symbols_.begin(), symbols_.end(), symbol);
  if (it == symbols_.end()) return false;
  symbols_.erase(it);
  return true;
}

bool WatchList::contains(std::string_view symbol) const {
  return std::find(symbols_.begin(), symbols_.end(), symbol) != symbols_.end();
}

namespace {

// The whole file, or the system's reason it cannot be read. ENOENT is kept
// apart: a missing file is an empty list.
Result<std::string> read_all(const fs::path& path, int& err) {
  // err is reset so the caller sees 0 on success and the errno on failure, which lets load tell
  // ENOENT apart.
  err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return Error::io(std::error_code(err, std::generic_category()));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return Error::io(std::error_code(err, std::generic_category()));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

Result<std::vector<std::string>> WatchListFile::load() {
  int err = 0;
  Result<std::string> text = read_all(path_, err);
  // A missing file is an empty list, and save may create the file later.
  if (!text && err == ENOENT) {
    may_save_ = true;
    return std::vector<std::string>{};
  }
  if (!text) {
    may_save_ = false;
    return Error::io(
        fmt::format("Cannot read watch list {}: {}", path_.string(), text.error().payload()));
  }

  WatchList list;
  std::istringstream lines(*text);
  std::string line;
  // Blank lines are counted too, so the line number in an error matches the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Leading and trailing spaces, tabs and CR are trimmed, so CRLF files load; whitespace inside
    // a symbol still makes the line invalid.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;  // blank lines are allowed
    const auto last = line.find_last_not_of(" \t\r");
    std::string symbol = line.substr(first, last - first + 1);
    if (!valid_symbol(symbol)) {
      may_save_ = false;
      return Error::config(
          fmt::format("Watch list {} line {}: not a symbol; the file is left as it is",
                      path_.string(), number));
    }
    // Duplicate lines are dropped silently by WatchList::add.
    list.add(std::move(symbol));
  }
  may_save_ = true;
  return list.symbols();
}

// Every symbol is followed by a newline; an empty list writes an empty file.
Status WatchListFile::save(const std::vector<std::string>& symbols) const {
  if (!may_save_) {
    return Error::io(
        fmt::format("Watch list {} could not be read; not overwriting it", path_.string()));
  }
  std::string contents;
  for (const auto& s : symbols) {
    contents += s;
    contents += '\n';
  }
  if (auto s = base::replace_file(path_, contents); !s) {
    return Error::io(
        fmt::format("Cannot save watch list {}: {}", path_.string(), s.error().message()));
  }
  return {};
}

}  // namespace lodestar::tui
