// The hotkey planner: from what the screen knows (state, the symbol's quote,
// its instrument's increments) and one binding, the exact broker requests to
// send, or why nothing is sent. Pure: no clock, no broker, no drawing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys/keys.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar::tui {

// Price and quantity steps of an instrument; 0.01 and 1 when unknown.
struct Increments {
  double price = 0.01;
  double quantity = 1;
  // The instrument's own steps where they are positive numbers.
  static Increments of(const Instrument& instrument);
};

// One call of BrokerHandle::place_order.
struct PlaceOrder {
  std::string account;  // the current account (shown; the handle uses its own)
  std::string symbol;
  std::string side;        // "BUY" / "SELL"
  double quantity = 0;     // positive
  std::string order_type;  // "LIMIT" / "MARKET" / "STOP_MARKET" / "STOP_LIMIT"
  std::optional<double> limit_price;
  std::string time_in_force = "DAY";
  int price_decimals = 2;  // for display
  std::optional<double> stop_price = {};
  // A reducing order on DXtrade: "CLOSING" and the code of the position it
  // reduces (an "OPENING" leg would open an opposite position on a hedging
  // account).
  std::optional<std::string> position_effect = {};
  std::optional<std::string> position_code = {};
  bool operator==(const PlaceOrder&) const = default;
};

// One call of BrokerHandle::modify_order: the order `order_id` with the values
// of `order` (IBKR: PLACE_ORDER with the same id).
struct ModifyOrder {
  std::string order_id;
  PlaceOrder order;
  bool operator==(const ModifyOrder&) const = default;
};

// One call of BrokerHandle::close_position (the platform's own close).
struct ClosePosition {
  std::string account;
  std::string symbol;
  std::string position_code;
  std::string side;     // the reducing side, for display
  double quantity = 0;  // |position|, for display
  bool operator==(const ClosePosition&) const = default;
};

// One call of BrokerHandle::cancel_order.
struct CancelOrder {
  std::string account;
  std::string order_id;  // the order's chain id (its order id when it has none)
  std::string symbol;
  std::string side;
  std::optional<double> quantity;
  std::string order_type;
  std::optional<double> price;
  std::string time_in_force;
  bool operator==(const CancelOrder&) const = default;
};

using Request = std::variant<PlaceOrder, ClosePosition, CancelOrder, ModifyOrder>;

// The broker's order record of a PlaceOrder.
NewOrder new_order_of(const PlaceOrder& order);

// One line, as the message line and the log show it:
//   BUY 1 AAPL LIMIT 150.26 DAY
//   SELL 50 AAPL MARKET DAY
//   SELL 100 AAPL STOP_MARKET stop 148.00 GTC
//   MODIFY order 812 (BUY 50 AAPL LIMIT 149.01 DAY)
//   CLOSE AAPL position AAPL-LONG-1 (SELL 100)
//   CANCEL order 812 (AAPL BUY 50 LIMIT 149.00 DAY)
std::string describe(const Request& request);
// The fields a confirmation shows, one per line ("Side      BUY", ...,
// "Account   1001").
std::vector<std::string> confirmation_lines(const Request& request);

struct Plan {
  std::vector<Request> requests;  // empty when refused
  std::string refusal;            // set when refused: "{action} {symbol}: {reason}"
  std::string reason;             // the refusal without its prefix
  // The refusal stands whatever the instrument's increments turn out to be.
  bool refusal_final = false;
  // Confirmed on every account, paper too (flatten_all).
  bool always_confirm = false;
  bool refused() const { return requests.empty(); }
};

struct PlanInput {
  const AppState& state;
  std::string_view symbol;  // the focused symbol
  const PriceQuote* quote;  // its quote, null when none
  Increments increments;
  // Whether the handle's close_position closes (DXtrade). Otherwise closing
  // sends a reducing order (IBKR's close_position always fails).
  bool platform_close = true;
};

// Refusal texts name the action and symbol: "limit_buy AAPL: no quote".
//   TWS: IB servers lost | market data farm down (the feed is broken)
//   no quote | no ask | no bid | crossed quote (bid 150.30 above ask 150.26)
//   price 0 or below (-0.02)
//   quantity 0.5 is below the quantity increment 1
//   no position
//   position of 1 cannot be halved: use close_position
//   position AAPL has no position code to close
//   no working orders
// With no symbol focused: "limit_buy: no symbol focused".
Plan plan_action(const PlanInput& input, Action action, std::optional<double> quantity,
                 std::optional<double> price_offset);
inline Plan plan_action(const PlanInput& input, const Hotkey& hotkey) {
  return plan_action(input, hotkey.action, hotkey.quantity, hotkey.price_offset);
}

// The cancel of one working order (the `c` key), or the refusal text.
Plan plan_cancel(const AppState& state, const Order& order);

// Rounding to a step with a tolerance, so exact multiples stay put whatever
// the binary form of the step (150.26 on 0.01, 150.25 on 0.05).
double round_down_to(double value, double step);
double round_up_to(double value, double step);
// Decimals needed to write multiples of `step` (0.05 -> 2, 1 -> 0), at most 10.
int decimals_of(double step);

}  // namespace lodestar::tui
