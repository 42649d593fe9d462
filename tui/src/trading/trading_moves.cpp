// The controller's order moves (`+` / `-`): in place where the broker
// modifies orders, otherwise cancel and replacement driven by the order
// reports (PendingMoves).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "trading/trading.hpp"

namespace lodestar::tui {

namespace {

// Prefers the chain id when the order has one.
const std::optional<std::string>& id_of(const Order& o) {
  return o.order_chain_id ? o.order_chain_id : o.order_id;
}

// Stop orders move their stop price; every other type moves its limit price.
bool is_stop_type(const std::string& type) {
  return type == "STOP" || type == "STOP_MARKET" || type == "STOP_LIMIT";
}

// The price a move changes, as the order works now.
std::optional<double> moved_field(const Order& o) {
  // An order with no type is treated as a limit order.
  return is_stop_type(o.order_type.value_or("")) ? o.stop_price : o.limit_price;
}

std::optional<double> moved_field(const PlaceOrder& o) {
  return is_stop_type(o.order_type) ? o.stop_price : o.limit_price;
}

// Gives "-" for a missing price; for example, 1.5 with 4 decimals gives "1.5000".
std::string price_text(std::optional<double> price, int decimals) {
  if (!price) return "-";
  return fmt::format("{:.{}f}", *price, decimals);
}

// Matches an id against either id field and gives the first such order in the state.
const Order* find_order(const AppState& state, const std::string& id) {
  for (const Order& o : state.orders) {
    if ((o.order_chain_id && *o.order_chain_id == id) || (o.order_id && *o.order_id == id)) {
      return &o;
    }
  }
  return nullptr;
}

bool finished(const Order& o) {
  return !is_working(o);
}

}  // namespace

// Checks run in order (open confirmation, disconnected, nothing selected); each reports an error
// and sends nothing.
void TradingController::move(const Order* selected, int direction, const TradingContext& context) {
  if (confirm_) return say("move: a confirmation is open", MessageKind::Error, context.now_ms);
  if (!context.connected) {
    return say("move: refused while disconnected", MessageKind::Error, context.now_ms);
  }
  if (selected == nullptr) {
    return say("move: select a working order in the orders pane", MessageKind::Error,
               context.now_ms);
  }
  move_order(*selected, direction, context);
}

// Branches run in priority order. A pending replacement has its price bumped. An order with an
// in-place entry queues the move or moves on from its last sent change. An order whose instrument
// is unknown waits for a look-up. Otherwise a fresh move is planned.
void TradingController::move_order(const Order& order, int direction, const TradingContext& context,
                                   bool looked_up) {
  const std::string symbol = order.instrument.value_or("?");
  const Instrument* known = context.instruments ? context.instruments->find(symbol) : nullptr;
  const Increments increments = known ? Increments::of(*known) : Increments{};
  // Prices show at least two decimals, even when the increment has none.
  const int decimals = std::max(2, decimals_of(increments.price));
  const std::optional<std::string>& id = id_of(order);
  if (id && !id->empty()) {
    const std::string name = fmt::format("move of order {} ({})", *id, symbol);
    if (replacements_.replacing(*id)) {
      // The cancel is out: the replacement moves instead, still sent once.
      if (!replacements_.bump(*id, direction, increments.price)) {
        return say(fmt::format("move {}: price 0 or below", symbol), MessageKind::Error,
                   context.now_ms);
      }
      const PlaceOrder* next = replacements_.replacement_of(*id);
      return say(fmt::format("{}: the replacement will go out at {}", name,
                             price_text(moved_field(*next), next->price_decimals)),
                 MessageKind::Info, context.now_ms);
    }
    if (auto it = in_place_.find(*id); it != in_place_.end()) {
      if (it->second.in_flight) {
        // Presses made during a flight add up: two ups and one down leave queued at 1.
        it->second.queued += direction;
        return say(name + ": waits for the move in flight", MessageKind::Info, context.now_ms);
      }
      // Sent, not reported yet: on from the last change, not the stale price.
      return move_in_place(*id, it->second, direction, context);
    }
    // When the instrument is still unknown after a look-up, the move goes ahead with default
    // increments instead of waiting again.
    if (!known && !looked_up) {
      deferred_moves_.push_back(DeferredMove{*id, symbol, direction});
      // Each symbol is asked for once, and not at all while the instrument store already has it
      // pending.
      const bool asked = std::find(lookups_.begin(), lookups_.end(), symbol) != lookups_.end();
      if (!asked && !(context.instruments && context.instruments->pending(symbol))) {
        lookups_.push_back(symbol);
      }
      return say(fmt::format("move {}: fetching instrument details", symbol), MessageKind::Info,
                 context.now_ms);
    }
  }

  MovePlan plan = plan_move(context.state, order, direction, increments, context.modifies_in_place);
  if (plan.refused()) return say(plan.refusal, MessageKind::Error, context.now_ms);
  const std::string flight = "move order " + *id;
  // Only one move per order may be in flight at a time.
  if (in_flight_.count(flight) != 0) {
    return say(flight + ": order in flight", MessageKind::Error, context.now_ms);
  }
  MoveStart start;
  start.order_id = *id;
  start.symbol = symbol;
  // A replacement keeps the filled quantity seen before it. A modify keeps the old price text and
  // the current reject reason, so on_state can tell a new refusal from an old one.
  if (plan.replacement) {
    start.replacement = std::move(plan.replacement);
    start.filled_before = order.filled_quantity.value_or(0);
  } else {
    start.old_price = price_text(moved_field(order), decimals);
    start.reject_before = order.reject_reason;
  }
  std::vector<Request> requests;
  requests.push_back(std::move(*plan.now));
  submit(std::move(requests), flight, context, false, std::move(start));
}

// Applies the steps one at a time from the last change sent, not from the reported price; steps =
// -3 makes three downward moves. If any step would reach 0 or below, nothing is sent. With steps =
// 0 nothing is sent either.
void TradingController::move_in_place(const std::string& id, InPlace& entry, int steps,
                                      const TradingContext& context) {
  ModifyOrder next = entry.last;
  const int direction = steps > 0 ? 1 : -1;
  for (int i = 0; i < std::abs(steps); ++i) {
    if (!move_prices(next.order, direction, entry.increments.price)) {
      return say(fmt::format("move {}: price 0 or below", entry.symbol), MessageKind::Error,
                 context.now_ms);
    }
  }
  if (steps == 0) return;
  MoveStart start;
  start.order_id = id;
  start.symbol = entry.symbol;
  start.old_price = entry.old_price;
  start.reject_before = entry.reject_before;
  std::vector<Request> requests;
  requests.emplace_back(std::move(next));
  submit(std::move(requests), "move order " + id, context, false, std::move(start));
}

void TradingController::send_move(std::vector<Request> requests, const std::string& flight,
                                  MoveStart move, const TradingContext& context) {
  const ModifyOrder* modify =
      requests.size() == 1 ? std::get_if<ModifyOrder>(&requests.front()) : nullptr;
  std::optional<ModifyOrder> change;
  if (modify != nullptr) change = *modify;
  // If send refuses, nothing is recorded.
  if (!send(std::move(requests), flight, context, move.order_id)) return;
  if (move.replacement) {
    replacements_.start(move.order_id, std::move(*move.replacement), move.filled_before);
    return;
  }
  if (!change) return;
  const Instrument* known = context.instruments ? context.instruments->find(move.symbol) : nullptr;
  auto [it, fresh] = in_place_.try_emplace(move.order_id);
  InPlace& entry = it->second;
  entry.last = std::move(*change);
  entry.in_flight = true;
  // An existing entry keeps its first old price and reject reason, so a refusal names the price
  // from before the whole run of moves.
  if (fresh) {
    entry.symbol = move.symbol;
    entry.old_price = move.old_price;
    entry.reject_before = move.reject_before;
    entry.increments = known ? Increments::of(*known) : Increments{};
  }
}

// For an in-place move, the answer clears the flight. Then a refusal stashed by on_state is
// reported, or a failure drops the entry along with any queued presses, or a success sends the net
// queued steps. Other failed moves are passed to the replacements, which may give a message.
void TradingController::move_answered(const std::string& order_id, bool ok, const std::string& why,
                                      const TradingContext& context) {
  if (auto it = in_place_.find(order_id); it != in_place_.end()) {
    InPlace& entry = it->second;
    entry.in_flight = false;
    if (entry.refused) {
      say(*entry.refused, MessageKind::Error, context.now_ms);
      in_place_.erase(it);
      return;
    }
    if (!ok) {
      // Nothing changed; the moves pressed meanwhile went with it.
      in_place_.erase(it);
      return;
    }
    const int queued = std::exchange(entry.queued, 0);
    if (queued != 0) move_in_place(order_id, entry, queued, context);
    return;
  }
  if (!ok) {
    if (auto text = replacements_.cancel_failed(order_id, why)) {
      say(*text, MessageKind::Error, context.now_ms);
    }
  }
}

void TradingController::on_state(const TradingContext& context) {
  // Replacements whose cancels are done are sent here, and their problems are reported as errors.
  PendingMoves::Step step = replacements_.on_orders(context.state.orders);
  for (std::string& text : step.messages) say(std::move(text), MessageKind::Error, context.now_ms);
  for (PlaceOrder& replacement : step.send) {
    const std::string flight = "move " + replacement.symbol;
    std::vector<Request> requests;
    requests.emplace_back(std::move(replacement));
    // The trader confirmed the move (live) when its cancel went out.
    send(std::move(requests), flight, context);
  }
  for (auto it = in_place_.begin(); it != in_place_.end();) {
    const InPlace& entry = it->second;
    const Order* order = find_order(context.state, it->first);
    const std::string name = fmt::format("move of order {} ({})", it->first, entry.symbol);
    // In-place entries whose order is gone or no longer working are dropped.
    if (order == nullptr || finished(*order)) {
      it = in_place_.erase(it);
      continue;
    }
    if (order->reject_reason && order->reject_reason != entry.reject_before) {
      // The price first: a broker's reason can run past the message line.
      std::string text = fmt::format("{}: refused, still working at {} ({})", name, entry.old_price,
                                     *order->reject_reason);
      // While a change is in flight, the refusal is only stored; move_answered reports it once the
      // answer comes.
      if (entry.in_flight) {
        it->second.refused = std::move(text);
        ++it;
        continue;
      }
      say(std::move(text), MessageKind::Error, context.now_ms);
      it = in_place_.erase(it);
      continue;
    }
    const std::optional<double> now = moved_field(*order);
    const std::optional<double> sent = moved_field(entry.last.order);
    // The entry ends once the reported price matches the sent one within 1e-9 and nothing is in
    // flight.
    if (!entry.in_flight && now && sent && std::fabs(*now - *sent) < 1e-9) {
      it = in_place_.erase(it);  // the broker reports the new price
      continue;
    }
    ++it;
  }
}

void TradingController::moves_looked_up(const std::string& symbol, const TradingContext& context) {
  std::vector<DeferredMove> waiting;
  // Waiting moves for the symbol are taken off the list before any is replayed, so replaying them
  // cannot find or duplicate them.
  std::erase_if(deferred_moves_, [&](const DeferredMove& d) {
    if (d.symbol != symbol) return false;
    waiting.push_back(d);
    return true;
  });
  // Each move is checked again against the current state, since the order may have ended or the
  // link dropped while waiting.
  for (const DeferredMove& d : waiting) {
    const Order* order = find_order(context.state, d.order_id);
    if (order == nullptr || finished(*order)) {
      say(fmt::format("move of order {} ({}): the order is no longer working", d.order_id,
                      d.symbol),
          MessageKind::Error, context.now_ms);
    } else if (!context.connected) {
      say("move: refused while disconnected", MessageKind::Error, context.now_ms);
    } else {
      // A failed look-up is asked again next time; this once the defaults stand.
      move_order(*order, d.direction, context, true);
    }
  }
}

// Gives a set so collect can compare it directly with the model's replacing set.
std::set<std::string> TradingController::replacing() const {
  const std::vector<std::string> ids = replacements_.order_ids();
  return std::set<std::string>(ids.begin(), ids.end());
}

}  // namespace lodestar::tui
