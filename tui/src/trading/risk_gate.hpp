// The risk guard as the trading desk runs it, on the UI thread: the [risk]
// settings, the day's lock-out (read at start-up, written once the day's loss
// reaches the limit) and the orders recently sent for the duplicate window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/config.hpp"
#include "lodestar/core/error.hpp"
#include "lodestar/core/state.hpp"
#include "trading/lockout.hpp"
#include "trading/order_gate.hpp"
#include "trading/risk_guard.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

// What the header shows of the day's loss.
struct DayLossView {
  std::optional<double> day_pl;
  std::optional<double> limit;  // daily_loss_limit, when set
  std::optional<Lockout> lock;  // in force now
};

class RiskGate {
 public:
  explicit RiskGate(RiskSettings settings, std::optional<LockoutFile> file = std::nullopt,
                    std::optional<Lockout> lock = std::nullopt);

  // Reads the lock file (none yet is fine). A file that cannot be read or
  // understood is an error naming it: start-up stops rather than guess.
  static Result<RiskGate> open(RiskSettings settings,
                               std::optional<std::filesystem::path> lock_path);

  // After the state changed: the day's P/L, and the lock once it reaches
  // minus the limit. Returns the message line's text when the lock was just
  // set ("LOCKED day P/L -512.30 (limit 500): only exits and cancels until
  // midnight in New York"), or when it could not be written.
  std::optional<std::string> observe(const AppState& state, std::int64_t now_ms);

  // The guard on one request about to go to the worker.
  RiskVerdict check(const Request& request, const AppState& state, std::int64_t now_ms) const;
  // A request went to the worker (for the duplicate window).
  void sent(const Request& request, std::int64_t now_ms);

  // The OrderGate check: a batch goes out whole when every request passes
  // (and is then remembered for the duplicate window), else the first
  // refusal, e.g. "max_order_value: 60 000.00 > 50 000.00" (the controller
  // puts the action and symbol before it).
  std::optional<std::string> gate(const GateQuestion& question);
  // For OrderGate; the gate must outlive it.
  OrderGate::Check check_function() {
    return [this](const GateQuestion& q) { return gate(q); };
  }
  // The gate's verdict without remembering the batch (the ticket's review).
  std::optional<std::string> preview(const GateQuestion& question) const;
  OrderGate::Check preview_function() const {
    return [this](const GateQuestion& q) { return preview(q); };
  }
  OrderGate::Describe describe_function() const {
    return [this](const AppState& state, std::string_view symbol, std::int64_t now_ms) {
      return help_lines(state, symbol, now_ms);
    };
  }

  DayLossView view(std::int64_t now_ms) const;
  // The header's part: the day P/L with "(limit 500)", or the lock-out's text.
  DayLossLine header_line(std::int64_t now_ms) const;
  // `?`: the limits in force and how close the account is to each, for the
  // focused symbol.
  std::vector<std::string> help_lines(const AppState& state, std::string_view symbol,
                                      std::int64_t now_ms) const;

  const RiskSettings& settings() const { return settings_; }

 private:
  const Lockout* lock_in_force(std::int64_t now_ms) const;

  RiskSettings settings_;
  std::optional<LockoutFile> file_;
  std::optional<Lockout> lock_;
  std::optional<double> day_pl_;
  RecentOrders recent_;
};

}  // namespace lodestar::tui
