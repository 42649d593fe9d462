/*
 * Plans one-increment moves of working orders and tracks the ones that must be cancelled and
 * replaced. plan_move turns an Order into a PlaceOrder with as_new_order and shifts its stop or
 * limit with moved_price. It then returns either a ModifyOrder for in-place platforms, or a
 * CancelOrder plus a replacement that is held back. PendingMoves keeps those replacements by order
 * id: start records one, bump re-prices it while it waits, cancel_failed drops it, and on_orders
 * releases it only when an update shows the order cancelled with no new fills.
 */
#include "trading/order_move.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lodestar::tui {

namespace {

// Prefers the chain id. The returned reference points into the order, so the order must outlive
// it.
const std::optional<std::string>& id_of(const Order& o) {
  return o.order_chain_id ? o.order_chain_id : o.order_id;
}

bool is_stop_type(const std::string& type) {
  return type == "STOP" || type == "STOP_MARKET" || type == "STOP_LIMIT";
}

// An order counts as finished when it is flagged final or has one of these statuses; both
// spellings of cancelled are accepted. An order with no status counts as still working.
bool finished(const Order& o) {
  if (o.final_status.value_or(false)) return true;
  const std::string status = o.status.value_or("");
  return status == "FILLED" || status == "CANCELLED" || status == "CANCELED" ||
         status == "REJECTED" || status == "EXPIRED" || status == "DONE_FOR_DAY";
}

bool matches(const Order& o, const std::string& id) {
  return (o.order_chain_id && *o.order_chain_id == id) || (o.order_id && *o.order_id == id);
}

}  // namespace

// Needs an instrument, side and type. The size is the remaining quantity when positive, else the
// full quantity: an order of 10 with 6 remaining is placed again for 6. Time in force falls back
// from time_in_force to tif to "DAY".
std::optional<PlaceOrder> as_new_order(const Order& order, const std::string& account,
                                       int price_decimals) {
  if (!order.instrument || !order.side || !order.order_type) return std::nullopt;
  PlaceOrder o;
  o.account = order.account.value_or(account);
  o.symbol = *order.instrument;
  o.side = *order.side;
  const double remaining = order.remaining_quantity.value_or(0);
  o.quantity = remaining > 0 ? remaining : order.quantity.value_or(0);
  o.order_type = *order.order_type == "STOP" ? "STOP_MARKET" : *order.order_type;
  if (o.order_type == "LIMIT" || o.order_type == "STOP_LIMIT") o.limit_price = order.limit_price;
  if (is_stop_type(o.order_type)) o.stop_price = order.stop_price;
  o.time_in_force = order.time_in_force.value_or(order.tif.value_or("DAY"));
  o.price_decimals = price_decimals;
  return o;
}

// Any direction that is not positive moves down. The price is stepped first and then rounded back
// toward where it started.
double moved_price(double price, int direction, double increment) {
  return direction > 0 ? round_down_to(price + increment, increment)
                       : round_up_to(price - increment, increment);
}

MovePlan plan_move(const AppState& state, const Order& order, int direction, Increments increments,
                   bool modifies_in_place) {
  MovePlan plan;
  const auto refuse = [&](std::string_view why) {
    plan.refusal = fmt::format("move {}: {}", order.instrument.value_or("?"), why);
    return plan;
  };
  const std::optional<std::string>& id = id_of(order);
  if (!id || id->empty()) return refuse("the order has no id");
  if (finished(order)) return refuse("the order is not working");
  // Uses at least two decimals, and more when the price increment needs them.
  const int decimals = std::max(2, decimals_of(increments.price));
  std::optional<PlaceOrder> moved =
      as_new_order(order, state.current_account_id().value_or(""), decimals);
  // A quantity of 0 (nothing remaining and no original size) is refused here with the same words
  // as a missing price.
  if (!moved || !(moved->quantity > 0)) return refuse("the order has no price to move");
  if (moved->order_type == "MARKET") return refuse("a MARKET order has no price");
  const double step = increments.price;
  // This is a reference into the copy, so writing through it changes the replacement's stop for
  // stop types or its limit for LIMIT orders.
  std::optional<double>& primary =
      is_stop_type(moved->order_type) ? moved->stop_price : moved->limit_price;
  if (!primary) return refuse("the order has no price to move");
  const double before = *primary;
  *primary = moved_price(before, direction, step);
  // A stop-limit's limit moves with its stop, by the same amount.
  if (moved->order_type == "STOP_LIMIT" && moved->limit_price) {
    *moved->limit_price = moved_price(*moved->limit_price, direction, step);
  }
  // Checked after both moves, so a stop-limit whose limit would drop to 0 is refused even when its
  // stop stays positive.
  if (!(*primary > 0) || (moved->limit_price && !(*moved->limit_price > 0))) {
    return refuse("price 0 or below");
  }

  if (modifies_in_place) {
    plan.now = Request{ModifyOrder{*id, std::move(*moved)}};
    return plan;
  }
  // Without a modify call, only the cancel is sent now. The replacement goes back to the caller
  // unsent.
  Plan cancel = plan_cancel(state, order);
  if (cancel.refused()) return refuse(cancel.reason);
  plan.now = std::move(cancel.requests.front());
  plan.replacement = std::move(*moved);
  return plan;
}

// Both prices are computed into locals and checked before either is written, so a false return
// leaves the order untouched.
bool move_prices(PlaceOrder& o, int direction, double increment) {
  std::optional<double>& primary = is_stop_type(o.order_type) ? o.stop_price : o.limit_price;
  if (!primary) return false;
  const double next = moved_price(*primary, direction, increment);
  std::optional<double> limit = o.limit_price;
  if (o.order_type == "STOP_LIMIT" && limit) limit = moved_price(*limit, direction, increment);
  if (!(next > 0) || (limit && !(*limit > 0))) return false;
  *primary = next;
  if (o.order_type == "STOP_LIMIT") o.limit_price = limit;
  return true;
}

bool PendingMoves::replacing(const std::string& order_id) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.order_id == order_id; });
}

// Does not check for an existing entry; the lookups act on the first entry with the id.
// filled_before is the fill count when the cancel went out, and on_orders compares later reports
// against it.
void PendingMoves::start(std::string order_id, PlaceOrder replacement, double filled_before) {
  pending_.push_back(Pending{std::move(order_id), std::move(replacement), filled_before});
}

// Returns false when no move waits for this id, or when the further move would take a price to 0
// or below.
bool PendingMoves::bump(const std::string& order_id, int direction, double increment) {
  for (Pending& p : pending_) {
    if (p.order_id == order_id) return move_prices(p.replacement, direction, increment);
  }
  return false;
}

const PlaceOrder* PendingMoves::replacement_of(const std::string& order_id) const {
  for (const Pending& p : pending_) {
    if (p.order_id == order_id) return &p.replacement;
  }
  return nullptr;
}

std::vector<std::string> PendingMoves::order_ids() const {
  std::vector<std::string> ids;
  for (const Pending& p : pending_) ids.push_back(p.order_id);
  return ids;
}

// Removes the first entry with the id and returns the message; returns nullopt when the id was not
// pending.
std::optional<std::string> PendingMoves::cancel_failed(const std::string& order_id,
                                                       const std::string& why) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->order_id != order_id) continue;
    pending_.erase(it);
    return fmt::format("move of order {}: the cancel failed ({}); nothing replaced", order_id, why);
  }
  return std::nullopt;
}

// Entries missing from this update stay for a later one, and so do entries whose order is still
// working. Every other outcome erases the entry, so each replacement is sent at most once.
PendingMoves::Step PendingMoves::on_orders(const std::vector<Order>& orders) {
  Step step;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const auto found = std::find_if(orders.begin(), orders.end(),
                                    [&](const Order& o) { return matches(o, it->order_id); });
    if (found == orders.end()) {
      ++it;
      continue;
    }
    const Order& o = *found;
    const std::string status = o.status.value_or("");
    const double filled = o.filled_quantity.value_or(0);
    const std::string name =
        fmt::format("move of order {} ({})", it->order_id, it->replacement.symbol);
    if (status == "FILLED") {
      step.messages.push_back(name + ": filled before it could be moved; no replacement sent");
    } else if (filled > it->filled_before) {
      step.messages.push_back(
          fmt::format("{}: {} filled before it could be moved; no replacement sent", name,
                      fmt::format("{}", filled)));
    } else if (status == "CANCELLED" || status == "CANCELED") {
      step.send.push_back(std::move(it->replacement));
    } else if (finished(o)) {
      step.messages.push_back(fmt::format("{}: order {}; no replacement sent", name,
                                          status.empty() ? "ended" : status));
    } else {
      ++it;
      continue;
    }
    it = pending_.erase(it);
  }
  return step;
}

}  // namespace lodestar::tui
