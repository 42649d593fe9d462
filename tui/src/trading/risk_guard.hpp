// The risk guard: the last check between the planner and the worker. A pure
// function of the order about to go out, the symbol's exposure and quote, the
// [risk] settings, the day's P/L and lock-out, the clock and the orders
// recently sent; it passes the order or names the rule and the numbers that refuse it.
// Cancels and exits (orders that only reduce a position, the platform's
// close) pass every rule: an exit is never blocked. The pass path allocates
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/config.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"
#include "trading/actions.hpp"
#include "trading/lockout.hpp"

namespace lodestar::tui {

// Named by their [risk] keys, in the order they are checked.
enum class RiskRule {
  None,
  DailyLossLimit,
  MaxOrderQuantity,
  MaxOrderValue,
  MaxPosition,
  MaxOpenOrders,
  PriceBand,
  DuplicateWindow,
};
// The [risk] key: "max_order_value" ...; "" for None.
const char* rule_key(RiskRule rule);

// One symbol of the current account as the guard sees it.
struct Exposure {
  double position = 0;     // net shares, negative when short
  int working_orders = 0;  // orders not in a final status
};
Exposure exposure_of(const AppState& state, std::string_view symbol);

// An order that went out, for the duplicate window.
struct SentOrder {
  std::string symbol;
  std::string side;
  double quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::int64_t at_ms = 0;
};

// The orders sent within the longest window that matters, oldest first.
class RecentOrders {
 public:
  explicit RecentOrders(std::int64_t keep_ms = 60'000) : keep_ms_(keep_ms) {}
  void record(const PlaceOrder& order, std::int64_t now_ms);
  std::span<const SentOrder> orders() const { return sent_; }

 private:
  std::int64_t keep_ms_;
  std::vector<SentOrder> sent_;
};

struct RiskInput {
  const Request& request;
  Exposure exposure;
  const PriceQuote* quote = nullptr;  // the symbol's quote, null when none
  const RiskSettings& settings;
  std::optional<double> day_pl;   // day_pl_of the state
  const Lockout* lock = nullptr;  // the last lock-out, whatever its date
  std::int64_t now_ms = 0;
  std::span<const SentOrder> recent;
};

struct RiskVerdict {
  RiskRule rule = RiskRule::None;
  double value = 0;  // what the order would do (quantity, value, position, count, %, ms)
  double limit = 0;  // the setting it breaks
  std::optional<double> inside;  // price band: the bid or ask it was measured from
  double price = 0;              // price band: the order's price
  bool buy = false;
  bool no_quote = false;  // the rule needs a bid or ask the quote lacks
  int price_decimals = 2;
  bool passed() const { return rule == RiskRule::None; }
};

// Whether the order only reduces the position (opposite side, no larger).
bool is_exit(const PlaceOrder& order, double position);

RiskVerdict check_order(const RiskInput& input);

// The refusal as the message line shows it (after "{action} {symbol}: "):
//   max_order_quantity: 600 > 500
//   max_order_value: 60 000.00 > 50 000.00
//   max_order_value: no ask to value a market order
//   max_position: 600 > 500
//   max_open_orders: 4 > 3
//   price_band_percent: 6.49% > 5.00% (160.00 against the ask 150.24)
//   price_band_percent: no ask to measure 160.00 against
//   duplicate_window_ms: the same order went out 420 ms ago (window 1 000)
//   daily_loss_limit: locked, day P/L -512.30 (limit 500)
std::string refusal_text(const RiskVerdict& verdict);

}  // namespace lodestar::tui
