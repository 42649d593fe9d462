// The screen's logic without the terminal: folds the session's events into the
// state the panes show, keeps the watch list (and its file), the focus and
// its depth/time-and-sale subscriptions, the message line and the log pane,
// and dispatches each key through the key map of the current mode. The rows
// of the trading desk (hotkeys, order cancel, help, a confirmation's answer)
// go to the chord hook. The poll loop
// that drives it against a real terminal is app_loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/instrument_cache.hpp"
#include "broker/session.hpp"
#include "broker/worker.hpp"
#include "keys/key_map.hpp"
#include "view/screen_model.hpp"
#include "watch/watchlist.hpp"

namespace lodestar::tui {

struct AppOptions {
  std::vector<std::string> watch_flags;  // --watch, already valid symbols
  // The watch-list file; absent when its place could not be determined
  // (`watchlist_error` then says why, on the message line).
  std::optional<std::filesystem::path> watchlist_file;
  std::string watchlist_error;
  // Every key of every mode, [[hotkeys]] included (the built-in keys only by default).
  KeyMap keys;
};

class App;

// What the chord hook may use for one chord.
struct KeyContext {
  App& app;
  ScreenModel& model;  // state, focus, selection, dialog, message line
  Worker& worker;      // broker calls go here, never on the UI thread
  // The current session's handle (null while disconnected) and generation.
  SharedBrokerHandle handle;
  std::uint64_t session = 0;
  std::int64_t now_ms = 0;
  const InstrumentCache& instruments;
  const KeyMap& keys;
};

// The trading desk's rows (hotkeys, cancel, help, a confirmation's answer),
// with the chord that found them. True when it changed the screen.
using ChordHook = std::function<bool(const KeyRow& row, const Chord& chord, KeyContext& context)>;
// Told at start-up and after each wake that changed the state (the risk
// gate: the day's P/L and the lock-out on the header).
using StateHook = std::function<void(App& app, std::int64_t now_ms)>;
// Told when a look-up of `symbol` has ended (found or not).
using InstrumentHook = std::function<void(const std::string& symbol, KeyContext& context)>;
// Runs on the UI thread with the answer of one look-up.
using InstrumentThen = std::function<void(const Result<Instrument>& answer)>;

class App {
 public:
  App(Session& session, Worker& worker, AppOptions options);

  // The first session's state (start-up): loads the watch-list file, builds
  // the watch list, focuses its first symbol and subscribes.
  void start(AppState state, std::int64_t now_ms);

  // One wake of the loop: the session's events, the worker's replies, a
  // reconnect when due. True when the screen changed.
  bool pump(std::chrono::steady_clock::time_point now, std::int64_t now_ms);
  // Diagnostic lines for the log pane.
  void add_log_lines(const std::vector<std::string>& lines);

  // One chord, after pump. True when the screen changed.
  bool handle_chord(const Chord& chord, std::chrono::steady_clock::time_point now,
                    std::int64_t now_ms);
  void set_chord_hook(ChordHook hook) { hook_ = std::move(hook); }
  void set_state_hook(StateHook hook) { state_hook_ = std::move(hook); }
  void set_instrument_hook(InstrumentHook hook) { instrument_hook_ = std::move(hook); }

  // The symbol's instrument through the one cache: at once when known,
  // otherwise after the one look-up under way (started here when there is
  // none). `then` may be empty.
  void look_up(const std::string& symbol, InstrumentThen then);
  const InstrumentCache& instruments() const { return instruments_; }

  // The message line (kept in the log pane as well).
  void say(std::string text, MessageKind kind, std::int64_t now_ms);
  // A line for the log pane only.
  void log(const std::string& text, std::int64_t now_ms);
  // Makes `symbol` the focused one: depth and time-and-sale move to it, and
  // its instrument is looked up (so its first hotkey does not wait).
  void focus(const std::string& symbol);

  ScreenModel& model() { return model_; }
  const ScreenModel& model() const { return model_; }
  const Session& session() const { return session_; }
  bool quit_requested() const { return quit_; }
  // Ctrl+L asked for a full repaint (cleared by the call).
  bool take_repaint_request() {
    const bool r = repaint_;
    repaint_ = false;
    return r;
  }
  // Fills the connection fields of the model for the frame at now.
  void update_connection(std::chrono::steady_clock::time_point now, std::int64_t now_ms);

 private:
  void install_state(AppState state);
  void apply(BrokerEvent event, std::int64_t now_ms);
  void rebuild_watch();
  void subscribe_all();
  void subscribe_new_quotes();
  void save_watchlist(std::int64_t now_ms);
  void clamp_selection();
  void move_selection(int delta);
  // The mode whose key map takes the next key.
  KeyMode key_mode() const;
  bool run_command(const KeyRow& row, KeyMode mode, const Chord& chord,
                   std::chrono::steady_clock::time_point now, std::int64_t now_ms);
  void add_symbol(std::string symbol, std::int64_t now_ms);
  void remove_selected(std::int64_t now_ms);
  bool pass_to_hook(const KeyRow& row, const Chord& chord, std::int64_t now_ms);
  void instrument_arrived(const std::string& symbol, const Result<Instrument>& info);

  Session& session_;
  Worker& worker_;
  AppOptions options_;
  ChordHook hook_;
  StateHook state_hook_;
  InstrumentHook instrument_hook_;
  InstrumentCache instruments_;
  std::map<std::string, std::vector<InstrumentThen>> waiting_;  // look-ups under way

  AppState state_;
  ScreenModel model_;
  std::optional<WatchListFile> file_;
  std::vector<std::string> saved_;      // the symbols the file holds
  std::set<std::string> removed_;       // taken off the list this run
  std::set<std::string> quotes_asked_;  // quote subscriptions of this session
  std::string depth_symbol_;            // depth/time-and-sale subscribed for
  bool quit_ = false;
  bool repaint_ = false;
};

}  // namespace lodestar::tui
