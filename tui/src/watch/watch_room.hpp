// The watch list as the screen keeps it: the symbols it lists (positions and
// working orders, then --watch, then the trader's own list), the focused
// symbol, the state file of the trader's own list, and the subscriptions that
// follow them (quotes of every listed symbol, depth and time-and-sale of the
// focused one, each asked once per session). Everything it wants done beyond
// the model (messages, subscription jobs, instrument look-ups) comes back as
// effects for the app to apply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/effects.hpp"
#include "lodestar/core/error.hpp"
#include "lodestar/core/types.hpp"
#include "view/screen_model.hpp"
#include "watch/watchlist.hpp"

namespace lodestar::tui {

class WatchRoom {
 public:
  // `flags`: --watch, already valid symbols. `file`: the state file, absent
  // when its place could not be determined (`file_error` then says why).
  WatchRoom(std::vector<std::string> flags, std::optional<std::filesystem::path> file,
            std::string file_error);

  // Start-up: reads the state file (a file that cannot be read is reported
  // and never written this run).
  Effects load(std::int64_t now_ms);
  // A session's first state is in the model: the list is built again and
  // every subscription asked anew. `connected`: a handle takes jobs.
  Effects new_session(ScreenModel& model, bool connected);
  // Positions or orders may have changed: symbols that joined are listed and
  // subscribed.
  Effects rebuild(ScreenModel& model, bool connected);
  // Depth and time-and-sale move to `symbol`, and its instrument is looked
  // up so its first hotkey does not wait.
  Effects focus(ScreenModel& model, const std::string& symbol, bool connected);
  // `/`: a symbol is checked here, then looked up; the answer comes back
  // through instrument_arrived, which lists and saves it.
  Effects add(ScreenModel& model, std::string symbol, bool connected, std::int64_t now_ms);
  Effects instrument_arrived(ScreenModel& model, const std::string& symbol,
                             const Result<Instrument>& info, bool connected, std::int64_t now_ms);
  // `d` on the watch pane.
  Effects remove_selected(ScreenModel& model, bool connected, std::int64_t now_ms);

 private:
  Effects subscribe_new_quotes(const ScreenModel& model, bool connected);
  Effects save(std::int64_t now_ms);

  std::vector<std::string> flags_;
  std::optional<std::filesystem::path> file_path_;
  std::string file_error_;
  std::optional<WatchListFile> file_;
  std::vector<std::string> saved_;      // the symbols the file holds
  std::set<std::string> removed_;       // taken off the list this run
  std::set<std::string> adding_;        // `/` waits for their look-up
  std::set<std::string> quotes_asked_;  // quote subscriptions of this session
  std::string depth_symbol_;            // depth/time-and-sale subscribed for
};

}  // namespace lodestar::tui
