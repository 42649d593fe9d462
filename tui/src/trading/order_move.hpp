// Moving a working order one price increment (`+` / `-` on the orders pane).
// IBKR changes the order in place. DXtrade has no modify call: the order is
// cancelled and, only once the platform reports it cancelled, placed again at
// the new price; if it filled meanwhile nothing more is sent. Pure: orders in,
// requests and messages out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"
#include "trading/actions.hpp"

namespace lodestar::tui {

// The working order as an order to place again: its side, remaining size,
// type (a "STOP" as "STOP_MARKET"), prices and time in force.
std::optional<PlaceOrder> as_new_order(const Order& order, const std::string& account,
                                       int price_decimals);

// The moved price: one increment up (`direction` > 0) or down from `price`,
// on the increment's grid.
double moved_price(double price, int direction, double increment);

// Moves `order`'s price one increment: a limit's limit, a stop's stop, both
// prices of a stop-limit. False (and nothing changed) when a price would fall
// to 0 or below, or the order has no such price.
bool move_prices(PlaceOrder& order, int direction, double increment);

struct MovePlan {
  // The request to send now: a ModifyOrder (in place) or the CancelOrder.
  std::optional<Request> now;
  // After the cancel is reported: the order at its new price.
  std::optional<PlaceOrder> replacement;
  std::string refusal;  // "move {symbol}: {reason}"
  bool refused() const { return !now.has_value(); }
};

// The price a move changes: a limit order's limit, a stop's stop, both of a
// stop-limit (so its limit keeps its distance). Refused (nothing sent):
//   "the order has no id" | "the order is not working" | "a MARKET order has no price"
//   | "the order has no price to move" | "price 0 or below"
MovePlan plan_move(const AppState& state, const Order& order, int direction, Increments increments,
                   bool modifies_in_place);

// The DXtrade moves between their cancel and their replacement.
class PendingMoves {
 public:
  // Whether the order (by its chain or order id) is being replaced.
  bool replacing(const std::string& order_id) const;
  // The replacement waiting for the order's cancel report, or null.
  const PlaceOrder* replacement_of(const std::string& order_id) const;
  // Every order being replaced.
  std::vector<std::string> order_ids() const;
  void start(std::string order_id, PlaceOrder replacement, double filled_before);
  // A second move while the first waits for its cancel report moves the
  // replacement once more instead of cancelling twice.
  bool bump(const std::string& order_id, int direction, double increment);
  // The cancel itself failed: the order stays as it was.
  std::optional<std::string> cancel_failed(const std::string& order_id, const std::string& why);

  struct Step {
    std::vector<PlaceOrder> send;       // replacements due now, each sent once
    std::vector<std::string> messages;  // what happened to moves that end here
  };
  // An orders update: a reported cancel releases its replacement; a fill,
  // a partial fill or another end drops it with a message.
  Step on_orders(const std::vector<Order>& orders);

  std::size_t size() const { return pending_.size(); }

 private:
  struct Pending {
    std::string order_id;
    PlaceOrder replacement;
    double filled_before = 0;
  };
  std::vector<Pending> pending_;
};

}  // namespace lodestar::tui
