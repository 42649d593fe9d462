// The trading controller inside the app: the chord hook for the key map's
// rows the app leaves to it (hotkeys, `c`, `?`, a confirmation's answer), the
// broker calls through the worker, the dialog slot and the message line.
#pragma once

#include <cstdint>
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

  // For App::set_chord_hook. The desk must outlive the app and the worker's replies.
  ChordHook hook() {
    return [this](const KeyRow& row, const Chord& chord, KeyContext& context) {
      return on_key(row, chord, context);
    };
  }
  bool on_key(const KeyRow& row, const Chord& chord, KeyContext& context);
  // For App::set_instrument_hook.
  InstrumentHook instrument_hook() {
    return
        [this](const std::string& symbol, KeyContext& context) { on_instrument(symbol, context); };
  }
  void on_instrument(const std::string& symbol, KeyContext& context);

  const TradingController& controller() const { return controller_; }

 private:
  TradingContext context_of(const ScreenModel& model, const SharedBrokerHandle& handle,
                            std::int64_t now_ms, const InstrumentCache& instruments) const;
  // Hands the controller's jobs to the worker and its messages and dialog to the app.
  void flush(App& app, Worker& worker, const SharedBrokerHandle& handle, std::int64_t now_ms);

  TradingController controller_;
  bool showing_confirmation_ = false;
};

}  // namespace lodestar::tui
