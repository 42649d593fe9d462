// What filled or was cancelled while the session was away: the orders and
// fills heard before the stream ended, compared (the core's gap report) with
// what the next session reads back. Told once, as a WhileDisconnected event.
// A broker that lists the day's executions (IBKR) sends them just after the
// new session starts, so the comparison waits for them (at most `fills_wait`);
// one that lists none (DXtrade) is compared at once, from the new session's
// snapshots. Pure apart from the clock it is given.
#pragma once

#include <chrono>
#include <optional>

#include "lodestar/core/events.hpp"
#include "lodestar/core/state.hpp"

namespace lodestar::tui {

class GapWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit GapWatch(std::chrono::milliseconds fills_wait = std::chrono::seconds(10))
      : fills_wait_(fills_wait) {}

  // Each event of the current session, in order (only accounts, orders and
  // fills are kept).
  void seen(const BrokerEvent& event);
  // The stream ended. What is known now is what the next session is compared
  // with, however many attempts it takes.
  void lost();
  // A session started with this first state.
  void connected(const AppState& first, Clock::time_point now);
  // The report, once it is due: nothing when nothing happened or no gap is open.
  std::optional<event::WhileDisconnected> take(Clock::time_point now);

 private:
  std::chrono::milliseconds fills_wait_;
  AppState known_;  // this session's accounts, orders and fills
  bool lists_fills_ = false;
  std::optional<AppState> before_;  // as known when the last stream ended
  bool before_lists_fills_ = false;
  std::optional<Clock::time_point> due_;  // a gap is open until this (or the fills)
};

}  // namespace lodestar::tui
