/*
 * Turns one hotkey action into a Plan: the broker requests to send, or a refusal text. The inputs
 * are the focused symbol's quote, the state's positions and orders, and the instrument's
 * increments. plan_action builds a Planner, and its run picks a path by action: limit orders,
 * closes or cancels, or the stop and flatten planners. Limit prices come from limit_price, which
 * moves the quote by the offset and rounds it to the price step in the trader's favour. The
 * rounding helpers snap a value divided by its step to a whole count within a tolerance before
 * flooring or ceiling, then rewrite it with the step's own decimals. describe and
 * confirmation_lines render each request kind for the message line and the confirmation dialog.
 */
#include "trading/actions.hpp"

#include "trading/protect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace lodestar::tui {

namespace {

// The power table below holds kMaxDecimals + 1 entries, for indices 0 through 10.
constexpr int kMaxDecimals = 10;

// Each power is an exact literal rather than a computed one. n must lie in 0..kMaxDecimals,
// because the index is not checked.
double power_of_ten(int n) {
  static constexpr std::array<double, kMaxDecimals + 1> kPowers{1,   1e1, 1e2, 1e3, 1e4, 1e5,
                                                                1e6, 1e7, 1e8, 1e9, 1e10};
  return kPowers[static_cast<std::size_t>(n)];
}

// A multiple of `step` written with the step's own decimals, so 3005 * 0.05
// reads 150.25 rather than 150.25000000000003.
double clean(double value, double step) {
  const int d = decimals_of(step);
  const double p = power_of_ten(d);
  const double scaled = value * p;
  // Near 2^53 doubles stop holding every integer, so rounding the scaled value could not remove
  // noise there. Example: step 0.05 gives d = 2 and p = 100, so 15025.000000000004 rounds to 15025
  // and divides back to 150.25.
  if (std::fabs(scaled) >= 9.0e15) return value;  // beyond exact integers: leave it
  return std::round(scaled) / p;
}

// The number of steps in `value` when it is a whole number of them, within
// rounding noise of the binary forms.
std::optional<double> whole_steps(double x) {
  // The tolerance is relative (1e-9·|x|) above 1 and absolute (1e-9) below. Example: 150.26 / 0.01
  // = 15025.999999999998 snaps to 15026, where floor would give 15025.
  const double nearest = std::round(x);
  if (std::fabs(x - nearest) <= 1e-9 * std::max(1.0, std::fabs(x))) return nearest;
  return std::nullopt;
}

// Empty, NaN, infinite, zero and negative values are all false.
bool positive_finite(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v > 0;
}

// fmt's default form is the shortest text that reads back the same double, so a quantity of 1
// prints "1" and 0.5 prints "0.5".
std::string number(double v) {
  return fmt::format("{}", v);
}

std::string price_text(double price, int decimals) {
  return fmt::format("{:.{}f}", price, decimals);
}

// Gives at least two decimals and more when the price needs them: 150.3 -> 2, 150.255 -> 3.
int display_decimals(double price) {
  return std::max(2, decimals_of(price));
}

// The match is exact and case-sensitive, and both spellings of cancelled are listed.
bool is_final_status(const std::string& status) {
  static constexpr std::array<std::string_view, 6> kFinal{"FILLED",   "CANCELLED", "CANCELED",
                                                          "REJECTED", "EXPIRED",   "DONE_FOR_DAY"};
  return std::find(kFinal.begin(), kFinal.end(), status) != kFinal.end();
}

// A missing owner or a missing current account counts as a match, so unattributed records are
// never filtered out.
bool of_account(const std::optional<std::string>& owner,
                const std::optional<std::string>& current) {
  return !owner || !current || *owner == *current;
}

// The working orders of `symbol` in the current account.
std::vector<const Order*> working_orders_of(const AppState& state, std::string_view symbol) {
  const std::optional<std::string> account = state.current_account_id();
  std::vector<const Order*> out;
  for (const Order& o : state.orders) {
    if (o.instrument != symbol || !of_account(o.account, account)) continue;
    // An order with neither a final flag nor a status counts as working.
    if (o.final_status.value_or(false)) continue;
    if (o.status && is_final_status(*o.status)) continue;
    out.push_back(&o);
  }
  return out;
}

// The open positions of `symbol` in the current account. A position without
// a symbol goes by its position code, as the positions pane lists it.
std::vector<const Position*> positions_of(const AppState& state, std::string_view symbol) {
  const std::optional<std::string> account = state.current_account_id();
  std::vector<const Position*> out;
  for (const Position& p : state.positions) {
    // The position is listed by its symbol, or else by its position code. With neither, listed is
    // empty, which never equals symbol.
    const std::optional<std::string> listed =
        p.symbol ? p.symbol : (p.position_key ? p.position_key->position_code : std::nullopt);
    if (listed != symbol || !of_account(p.account_id, account)) continue;
    // Flat positions and those with a missing or non-finite quantity are not open.
    if (!p.quantity || !std::isfinite(*p.quantity) || *p.quantity == 0) continue;
    out.push_back(&p);
  }
  return out;
}

// Drops NaN and infinite prices, so a side with no usable price reads as absent.
std::optional<double> usable(const std::optional<double>& price) {
  if (price && std::isfinite(*price)) return price;
  return std::nullopt;
}

// Keeps a reference to the PlanInput, so it must not outlive it. plan_action builds and runs it in
// one expression.
class Planner {
 public:
  // The offset is kept as a value plus has_offset_, because a missing offset and a zero one
  // differ. Without an offset a close is sent at market; with one, even 0, it becomes a limit at
  // the quote.
  Planner(const PlanInput& in, Action action, std::optional<double> quantity,
          std::optional<double> offset)
      : in_(in),
        action_(action),
        quantity_(quantity),
        offset_(offset.value_or(0)),
        has_offset_(offset.has_value()),
        account_(in.state.current_account_id().value_or("")) {}

  // FlattenAll is tested before the symbol check, so it plans with no symbol focused.
  Plan run() {
    // Account-wide: needs no focused symbol.
    if (action_ == Action::FlattenAll) return plan_flatten_all(in_.state, in_.platform_close);
    if (in_.symbol.empty()) return refuse("no symbol focused");
    switch (action_) {
      case Action::LimitBuy:
        return limit("BUY");
      case Action::LimitSell:
        return limit("SELL");
      case Action::CloseHalf:
      case Action::ClosePosition:
        return close();
      case Action::CancelAll:
        return cancel_all();
      case Action::StopSell:
      case Action::StopBuy:
        // The optional offset is rebuilt from the split fields for plan_stop.
        return plan_stop(in_, action_ == Action::StopBuy ? "BUY" : "SELL", quantity_,
                         has_offset_ ? std::optional<double>(offset_) : std::nullopt);
      case Action::FlattenAll:
        return plan_flatten_all(in_.state, in_.platform_close);
    }
    // Reached only for an Action value outside the listed cases.
    return refuse("unknown action");
  }

 private:
  // `final_reason`: the refusal does not depend on the increments.
  Plan refuse(std::string_view why, bool final_reason = true) const {
    Plan plan;
    plan.reason = std::string(why);
    plan.refusal_final = final_reason;
    plan.refusal = in_.symbol.empty()
                       ? fmt::format("{}: {}", action_name(action_), why)
                       : fmt::format("{} {}: {}", action_name(action_), in_.symbol, why);
    return plan;
  }

  // The limit price on `side` from the quote, or the refusal.
  std::variant<double, Plan> limit_price(std::string_view side) const {
    // Quotes of a broken feed are stale: nothing is priced from them (market
    // exits do not come here and stay allowed).
    if (in_.state.link.servers_lost) return refuse("TWS: IB servers lost");
    if (in_.state.link.data_farm_down) return refuse("market data farm down");
    if (in_.quote == nullptr) return refuse("no quote");
    const std::optional<double> bid = usable(in_.quote->bid);
    const std::optional<double> ask = usable(in_.quote->ask);
    // Any side text other than exactly "BUY" prices as a sell.
    const bool buy = side == "BUY";
    if (buy && !ask) return refuse("no ask");
    if (!buy && !bid) return refuse("no bid");
    if (bid && ask && *bid > *ask) {
      // Uses the wider display decimals of the two prices, so bid 150.3 and ask 150.26 both print
      // with 2 decimals: "150.30 above 150.26".
      const int d = std::max(display_decimals(*bid), display_decimals(*ask));
      return refuse(fmt::format("crossed quote (bid {} above ask {})", price_text(*bid, d),
                                price_text(*ask, d)));
    }
    const double step = in_.increments.price;
    // In the trader's favour: a buy never pays more, a sell never takes less.
    const double price =
        buy ? round_down_to(*ask + offset_, step) : round_up_to(*bid - offset_, step);
    // The negated test also catches NaN. The refusal is not final, because a finer step might
    // round to a positive price.
    if (!(price > 0)) {
      return refuse(fmt::format("price 0 or below ({})", price_text(price, decimals_of(step))),
                    false);
    }
    return price;
  }

  // Starts as a market order; callers turn it into a limit and set the price. Display decimals
  // follow the price step, with at least 2.
  PlaceOrder order(std::string side, double quantity) const {
    PlaceOrder o;
    o.account = account_;
    o.symbol = std::string(in_.symbol);
    o.side = std::move(side);
    o.quantity = quantity;
    o.order_type = "MARKET";
    o.price_decimals = std::max(2, decimals_of(in_.increments.price));
    return o;
  }

  Plan single(Request request) const {
    Plan plan;
    plan.requests.push_back(std::move(request));
    return plan;
  }

  // The quantity is checked before the quote, so a bad quantity is reported even when no quote
  // exists. It rounds down: 2.7 on step 1 -> 2, and 0.5 -> 0, which is refused.
  Plan limit(const char* side) const {
    if (!positive_finite(quantity_)) return refuse("no quantity");
    const double step = in_.increments.quantity;
    const double quantity = round_down_to(*quantity_, step);
    if (!(quantity > 0)) {
      return refuse(fmt::format("quantity {} is below the quantity increment {}",
                                number(*quantity_), number(step)),
                    false);
    }
    auto price = limit_price(side);
    // The Plan alternative of the variant is a refusal and is returned as it is.
    if (auto* refused = std::get_if<Plan>(&price)) return std::move(*refused);
    PlaceOrder o = order(side, quantity);
    o.order_type = "LIMIT";
    o.limit_price = std::get<double>(price);
    return single(std::move(o));
  }

  Plan close() const {
    const std::vector<const Position*> open = positions_of(in_.state, in_.symbol);
    double net = 0;
    for (const Position* p : open) net += *p->quantity;
    const double size = std::fabs(net);
    // Opposite positions that cancel out (or rounding noise) are no position to reduce.
    if (open.empty() || size <= 1e-9 * std::max(1.0, std::fabs(*open.front()->quantity))) {
      return refuse("no position");
    }
    // Listed by its code: neither an order nor the platform's close can name it.
    for (const Position* p : open) {
      if (!p->symbol) return refuse("the position has no symbol to trade it by");
    }
    // The side reduces the net: a net long sells, a net short buys.
    const char* side = net > 0 ? "SELL" : "BUY";

    double quantity = size;
    if (action_ == Action::CloseHalf) {
      // Example: net 7 on step 1 halves to 3.5 and rounds to 3; net 1 halves to 0.5 and rounds to
      // 0, which is refused.
      quantity = round_down_to(size / 2, in_.increments.quantity);
      if (!(quantity > 0)) {
        return refuse(
            fmt::format("position of {} cannot be halved: use close_position", number(size)),
            false);
      }
    } else if (in_.platform_close && !has_offset_) {
      // Sends one platform close per open position, including those opposite the net. Any position
      // without a code refuses them all, so nothing partial is sent. Side and quantity are for
      // display only.
      Plan plan;
      for (const Position* p : open) {
        const std::optional<std::string> code =
            p->position_key ? p->position_key->position_code : std::nullopt;
        if (!code || code->empty()) return refuse("the position has no position code to close");
        ClosePosition c;
        c.account = account_;
        c.symbol = std::string(in_.symbol);
        c.position_code = *code;
        c.side = *p->quantity > 0 ? "SELL" : "BUY";
        c.quantity = std::fabs(*p->quantity);
        plan.requests.emplace_back(std::move(c));
      }
      return plan;
    }

    // On DXtrade a priced close closes each position with its own order, each
    // naming the position it reduces.
    if (in_.platform_close && action_ == Action::ClosePosition && has_offset_) {
      // Each position is priced from its own reducing side: a long needs a bid and a short an ask.
      // Any missing code or price refuses the whole plan. CloseHalf does not come here and goes on
      // below.
      Plan plan;
      for (const Position* p : open) {
        const std::optional<std::string> code =
            p->position_key ? p->position_key->position_code : std::nullopt;
        if (!code || code->empty()) return refuse("the position has no position code to close");
        const char* reducing = *p->quantity > 0 ? "SELL" : "BUY";
        auto price = limit_price(reducing);
        if (auto* refused = std::get_if<Plan>(&price)) return std::move(*refused);
        PlaceOrder o = order(reducing, std::fabs(*p->quantity));
        o.order_type = "LIMIT";
        o.limit_price = std::get<double>(price);
        o.position_effect = "CLOSING";
        o.position_code = *code;
        plan.requests.emplace_back(std::move(o));
      }
      return plan;
    }

    // On DXtrade the order names the position it reduces: the only one, or
    // the largest on the net side (never more than it holds, so the order only
    // reduces). IBKR nets by symbol and has no position codes.
    const Position* reduced = nullptr;
    // Positions are chosen only when the platform closes; otherwise reduced stays null and the
    // order names no code. Example: +60, +30 and -20 net +70, so the +60 position is chosen.
    for (const Position* p : open) {
      if (!in_.platform_close || (*p->quantity > 0) != (net > 0)) continue;
      if (reduced == nullptr || std::fabs(*p->quantity) > std::fabs(*reduced->quantity)) {
        reduced = p;
      }
    }
    const std::optional<std::string> code =
        reduced && reduced->position_key ? reduced->position_key->position_code : std::nullopt;
    if (code && !code->empty()) {
      // Caps the order at the chosen position's size: the net of 70 above sends 60, while half of
      // it (35) stays 35.
      quantity = std::min(quantity, std::fabs(*reduced->quantity));
    }
    PlaceOrder o = order(side, quantity);
    if (code && !code->empty()) {
      o.position_effect = "CLOSING";
      o.position_code = *code;
    }
    // With an offset, the market order becomes a limit on the same side's quote.
    if (has_offset_) {
      auto price = limit_price(side);
      if (auto* refused = std::get_if<Plan>(&price)) return std::move(*refused);
      o.order_type = "LIMIT";
      o.limit_price = std::get<double>(price);
    }
    return single(std::move(o));
  }

  // An order without an id refuses the whole batch, so no partial cancel is sent. A plan from
  // plan_cancel that is not refused holds exactly one request.
  Plan cancel_all() const {
    Plan plan;
    for (const Order* o : working_orders_of(in_.state, in_.symbol)) {
      Plan one = plan_cancel(in_.state, *o);
      if (one.refused()) return refuse("a working order has no id to cancel it by");
      plan.requests.push_back(std::move(one.requests.front()));
    }
    // Tested after the loop, so the id refusal wins over the empty case.
    if (plan.requests.empty()) return refuse("no working orders");
    return plan;
  }

  const PlanInput& in_;
  Action action_;
  std::optional<double> quantity_;
  double offset_;
  bool has_offset_;
  std::string account_;
};

// A std::visit visitor with one overload per Request kind, producing the one-line forms listed in
// the header.
struct Describe {
  std::string operator()(const PlaceOrder& o) const {
    std::string out =
        fmt::format("{} {} {} {}", o.side, number(o.quantity), o.symbol, o.order_type);
    if (o.limit_price) out += " " + price_text(*o.limit_price, o.price_decimals);
    if (o.stop_price) out += " stop " + price_text(*o.stop_price, o.price_decimals);
    out += " " + o.time_in_force;
    return out;
  }
  std::string operator()(const ModifyOrder& m) const {
    return fmt::format("MODIFY order {} ({})", m.order_id, (*this)(m.order));
  }
  std::string operator()(const ClosePosition& c) const {
    return fmt::format("CLOSE {} position {} ({} {})", c.symbol, c.position_code, c.side,
                       number(c.quantity));
  }
  // add skips empty parts and puts single spaces only between present ones. If every part is
  // empty, just "CANCEL order 812" is written.
  std::string operator()(const CancelOrder& c) const {
    std::string inner = c.symbol;
    const auto add = [&inner](const std::string& part) {
      if (part.empty()) return;
      if (!inner.empty()) inner += ' ';
      inner += part;
    };
    add(c.side);
    if (c.quantity) add(number(*c.quantity));
    add(c.order_type);
    if (c.price) add(price_text(*c.price, display_decimals(*c.price)));
    add(c.time_in_force);
    if (inner.empty()) return fmt::format("CANCEL order {}", c.order_id);
    return fmt::format("CANCEL order {} ({})", c.order_id, inner);
  }
};

// Pads the name to 10 columns and shows "-" for an empty value: "Side      BUY", "TIF       -".
std::string field(std::string_view name, std::string_view value) {
  return fmt::format("{:<10}{}", name, value.empty() ? "-" : value);
}

}  // namespace

// A missing, zero, negative or non-finite step keeps the default 0.01 for price or 1 for quantity.
Increments Increments::of(const Instrument& instrument) {
  Increments inc;
  if (positive_finite(instrument.price_increment)) inc.price = *instrument.price_increment;
  if (positive_finite(instrument.quantity_increment)) inc.quantity = *instrument.quantity_increment;
  return inc;
}

int decimals_of(double step) {
  if (!(step > 0) || !std::isfinite(step)) return 2;
  for (int d = 0; d < kMaxDecimals; ++d) {
    const double scaled = step * power_of_ten(d);
    if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) return d;
  }
  return kMaxDecimals;
}

// An invalid step or a non-finite value is returned unchanged. Example: 150.26 on 0.01 stays
// 150.26 instead of dropping to 150.25.
double round_down_to(double value, double step) {
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(value)) return value;
  const double x = value / step;
  const double steps = whole_steps(x).value_or(std::floor(x));
  return clean(steps * step, step);
}

// Example: 150.251 on 0.05 is 3005.02 steps, which ceil to 3006, giving 150.30.
double round_up_to(double value, double step) {
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(value)) return value;
  const double x = value / step;
  const double steps = whole_steps(x).value_or(std::ceil(x));
  return clean(steps * step, step);
}

Plan plan_action(const PlanInput& input, Action action, std::optional<double> quantity,
                 std::optional<double> price_offset) {
  return Planner(input, action, quantity, price_offset).run();
}

// The chain id is preferred over the order id for cancelling.
Plan plan_cancel(const AppState& state, const Order& order) {
  Plan plan;
  const std::optional<std::string>& id =
      order.order_chain_id ? order.order_chain_id : order.order_id;
  if (!id || id->empty()) {
    plan.reason = "the order has no id";
    // Writes "?" when the order has no instrument.
    plan.refusal = fmt::format("cancel {}: {}", order.instrument.value_or("?"), plan.reason);
    plan.refusal_final = true;
    return plan;
  }
  CancelOrder c;
  // Uses the order's own account, else the current one, else an empty string.
  c.account = order.account.value_or(state.current_account_id().value_or(""));
  c.order_id = *id;
  c.symbol = order.instrument.value_or("");
  c.side = order.side.value_or("");
  c.quantity = order.quantity;
  // Quantity and price fall back to the first leg when the order itself lacks them.
  if (!c.quantity && order.legs && !order.legs->empty()) c.quantity = order.legs->front().quantity;
  c.order_type = order.order_type.value_or("");
  c.price = order.limit_price;
  if (!c.price && order.legs && !order.legs->empty()) c.price = order.legs->front().price;
  // tif is preferred over time_in_force.
  c.time_in_force = order.tif.value_or(order.time_in_force.value_or(""));
  plan.requests.emplace_back(std::move(c));
  return plan;
}

std::string describe(const Request& request) {
  return std::visit(Describe{}, request);
}

// Copies the order fields only; account and price_decimals are not carried.
NewOrder new_order_of(const PlaceOrder& o) {
  return NewOrder{.symbol = o.symbol,
                  .side = o.side,
                  .quantity = o.quantity,
                  .order_type = o.order_type,
                  .limit_price = o.limit_price,
                  .stop_price = o.stop_price,
                  .time_in_force = o.time_in_force,
                  .position_effect = o.position_effect,
                  .position_code = o.position_code};
}

std::vector<std::string> confirmation_lines(const Request& request) {
  struct Lines {
    std::vector<std::string> operator()(const PlaceOrder& o) const {
      std::vector<std::string> lines = plain(o);
      // After the price line.
      if (o.stop_price) {
        // Index 5 falls after Side, Quantity, Symbol, Type and Price in plain, so Stop lands
        // before TIF. Reordering plain would move it.
        lines.insert(lines.begin() + 5, field("Stop", price_text(*o.stop_price, o.price_decimals)));
      }
      return lines;
    }
    static std::vector<std::string> plain(const PlaceOrder& o) {
      return {field("Side", o.side),
              field("Quantity", number(o.quantity)),
              field("Symbol", o.symbol),
              field("Type", o.order_type),
              field("Price", o.limit_price ? price_text(*o.limit_price, o.price_decimals)
                                           : std::string("market")),
              field("TIF", o.time_in_force),
              field("Account", o.account)};
    }
    std::vector<std::string> operator()(const ModifyOrder& m) const {
      // Shows the replacement order's lines, with the Modify line first.
      std::vector<std::string> lines = (*this)(m.order);
      lines.insert(lines.begin(), field("Modify", "order " + m.order_id));
      return lines;
    }
    // The platform close has no time in force, so TIF shows "-".
    std::vector<std::string> operator()(const ClosePosition& c) const {
      return {field("Side", c.side),      field("Quantity", number(c.quantity)),
              field("Symbol", c.symbol),  field("Type", "close position " + c.position_code),
              field("Price", "market"),   field("TIF", ""),
              field("Account", c.account)};
    }
    // A missing quantity or price shows "-" through field.
    std::vector<std::string> operator()(const CancelOrder& c) const {
      return {field("Cancel", "order " + c.order_id),
              field("Side", c.side),
              field("Quantity", c.quantity ? number(*c.quantity) : std::string()),
              field("Symbol", c.symbol),
              field("Type", c.order_type),
              field("Price",
                    c.price ? price_text(*c.price, display_decimals(*c.price)) : std::string()),
              field("TIF", c.time_in_force),
              field("Account", c.account)};
    }
  };
  return std::visit(Lines{}, request);
}

}  // namespace lodestar::tui
