// The watch list and its state file: one symbol a line, written atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/error.hpp"

namespace lodestar::tui {

// A symbol is non-empty printable ASCII without whitespace.
bool valid_symbol(std::string_view symbol);

// $XDG_STATE_HOME/lodestar/watchlist, or $HOME/.local/state/lodestar/watchlist
// when XDG_STATE_HOME is unset, empty or relative. Pass the variables'
// values (null when unset). ConfigError when neither gives a directory.
Result<std::filesystem::path> watchlist_path(const char* xdg_state_home, const char* home);
// The same from the process environment.
Result<std::filesystem::path> default_watchlist_path();

// Symbols in the order they were added, without duplicates.
class WatchList {
 public:
  WatchList() = default;
  explicit WatchList(const std::vector<std::string>& symbols);

  // False (and nothing changes) when already present or not a valid symbol.
  bool add(std::string symbol);
  bool remove(std::string_view symbol);
  bool contains(std::string_view symbol) const;

  const std::vector<std::string>& symbols() const { return symbols_; }
  std::size_t size() const { return symbols_.size(); }
  bool empty() const { return symbols_.empty(); }

 private:
  std::vector<std::string> symbols_;
};

// The file behind the watch list. A file that could not be read is never
// overwritten: after a failed load, save() refuses until a load succeeds.
class WatchListFile {
 public:
  explicit WatchListFile(std::filesystem::path path) : path_(std::move(path)) {}

  // A missing file is an empty list. Unreadable or malformed (a line that is
  // not a symbol) -> IoError/ConfigError naming the file and the line.
  Result<std::vector<std::string>> load();
  // Replaces the file atomically (temporary file beside it, then rename),
  // creating its directories.
  Status save(const std::vector<std::string>& symbols) const;
  // False after a failed load: the app keeps the file as it is.
  bool may_save() const { return may_save_; }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool may_save_ = true;
};

}  // namespace lodestar::tui
