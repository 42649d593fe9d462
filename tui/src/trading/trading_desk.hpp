// The trading controller inside the app: the key map's rows the app leaves
// to it (hotkeys, `c`, `?`, a confirmation's answer), the answers to its
// broker jobs and the ends of the instrument look-ups its hotkeys wait for.
// Each returns effects: the controller's messages and log lines, its jobs,
// the look-ups, and its confirmation or help to open or close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "trading/trading.hpp"

namespace lodestar::tui {

class TradingDesk {
 public:
  explicit TradingDesk(std::vector<Hotkey> hotkeys, OrderGate gate = {})
      : controller_(std::move(hotkeys), std::move(gate)) {}
  TradingDesk(const TradingDesk&) = delete;
  TradingDesk& operator=(const TradingDesk&) = delete;

  // For App::set_desk. The desk must outlive the app.
  DeskHooks hooks();

  Effects on_key(const KeyRow& row, const Chord& chord, const KeyContext& context);
  Effects on_answer(std::uint64_t ref, const Result<std::string>& answer,
                    const KeyContext& context);
  Effects on_instrument(const std::string& symbol, const KeyContext& context);
  // After the state changed: a move's replacement may be due.
  Effects on_state(const KeyContext& context);

  const TradingController& controller() const { return controller_; }

 private:
  // What the controller has for the app after a call: its outbox, and its
  // confirmation put on the screen or taken off.
  Effects collect(const KeyContext& context);

  TradingController controller_;
  bool showing_confirmation_ = false;
};

}  // namespace lodestar::tui
