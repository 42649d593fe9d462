// The screen's logic without the terminal: folds the session's events into the
// state the panes show, dispatches each key through the key map of the
// current mode, and applies the effects the rooms return (the watch list, the
// trading desk, the risk gate): messages and log lines, dialogs, broker jobs
// for the worker, whose answers it routes back by id. The poll loop that
// drives it against a real terminal is app_loop.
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

#include "app/effects.hpp"
#include "broker/instrument_cache.hpp"
#include "broker/session.hpp"
#include "broker/worker.hpp"
#include "keys/key_map.hpp"
#include "view/screen_model.hpp"
#include "watch/watch_room.hpp"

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

// What the trading desk may read for one key, answer or look-up.
struct KeyContext {
  const ScreenModel& model;  // state, focus, selection, dialog, connection
  // The current session's handle (null while disconnected), for what it can
  // do; broker calls go out as jobs, never from here.
  SharedBrokerHandle handle;
  std::int64_t now_ms = 0;
  const InstrumentCache& instruments;
  const KeyMap& keys;
};

// The trading desk as the app sees it: each returns effects for the app to apply.
struct DeskHooks {
  // A row of the desk's (hotkeys, `c`, `?`, a confirmation's answer) and the
  // chord that found it.
  std::function<Effects(const KeyRow& row, const Chord& chord, const KeyContext& context)> key;
  // The answer to one of its jobs (JobOwner::Trading), under the job's ref.
  std::function<Effects(std::uint64_t ref, const Result<std::string>& answer,
                        const KeyContext& context)>
      answer;
  // A look-up of `symbol` has ended (found or not).
  std::function<Effects(const std::string& symbol, const KeyContext& context)> instrument;
  // The state changed (order reports: a move's replacement may be due).
  std::function<Effects(const KeyContext& context)> state;
};
// Told at start-up and after each wake that changed the state (the risk
// gate: the day's P/L and the lock-out on the header).
using StateHook = std::function<Effects(const AppState& state, std::int64_t now_ms)>;

class App {
 public:
  App(Session& session, Worker& worker, AppOptions options);

  // The first session's state (start-up): loads the watch-list file, builds
  // the watch list, focuses its first symbol and subscribes.
  void start(AppState state, std::int64_t now_ms);

  // One wake of the loop: the session's events, the worker's answers, a
  // reconnect when due. True when the screen changed.
  bool pump(std::chrono::steady_clock::time_point now, std::int64_t now_ms);
  // Diagnostic lines for the log pane.
  void add_log_lines(const std::vector<std::string>& lines);

  // One chord, after pump, through the key map of the current mode. True
  // when the screen changed.
  bool handle_chord(const Chord& chord, std::chrono::steady_clock::time_point now,
                    std::int64_t now_ms);
  void set_desk(DeskHooks desk) { desk_ = std::move(desk); }
  void set_state_hook(StateHook hook) { state_hook_ = std::move(hook); }

  const InstrumentCache& instruments() const { return instruments_; }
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
  // Where a job's answer goes.
  struct Route {
    enum class To : std::uint8_t { Trading, Subscription, Instrument } to = To::Trading;
    std::uint64_t ref = 0;
    std::string text;  // Subscription: the failure's prefix; Instrument: the symbol
    std::uint64_t generation = 0;
  };

  void install_state(AppState state);
  void apply(BrokerEvent event, std::int64_t now_ms);
  // Applies what a handler returned. True when it changed anything.
  bool apply(Effects effects, std::int64_t now_ms);
  void submit(BrokerJob job, std::int64_t now_ms);
  void route(const Answer& answer, std::int64_t now_ms);
  // The symbol's instrument through the one cache; its end (at once when
  // known) goes to the watch list and the desk.
  void look_up(const std::string& symbol, std::int64_t now_ms);
  void instrument_arrived(const std::string& symbol, const Result<Instrument>& info,
                          std::int64_t now_ms);
  KeyContext context(std::int64_t now_ms) const;
  bool connected() const { return session_.handle() != nullptr; }
  void say(std::string text, MessageKind kind, std::int64_t now_ms);

  // The mode whose key map takes the next key.
  KeyMode key_mode() const;
  bool run_command(const KeyRow& row, KeyMode mode, const Chord& chord,
                   std::chrono::steady_clock::time_point now, std::int64_t now_ms);

  Session& session_;
  Worker& worker_;
  AppOptions options_;
  WatchRoom watch_;
  DeskHooks desk_;
  StateHook state_hook_;
  InstrumentCache instruments_;
  std::map<std::uint64_t, Route> routes_;  // jobs under way
  std::uint64_t next_job_ = 1;

  AppState state_;
  ScreenModel model_;
  bool quit_ = false;
  bool repaint_ = false;
};

}  // namespace lodestar::tui
