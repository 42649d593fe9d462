/*
 * Builds order plans for protective stops and for flattening the current account. plan_stop checks
 * the symbol, quantity, feed health and quote, then prices a STOP_MARKET beyond the bid or ask by
 * the offset. On platforms that close by position, it tags the stop CLOSING with the code of the
 * position that reduced_position finds it only reduces. plan_flatten_all first cancels each
 * working order through plan_cancel. It then closes positions with one ClosePosition per position
 * code or one MARKET order per symbol's net, and any single failure refuses the whole plan.
 */
#include "trading/protect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace lodestar::tui {

namespace {

// Absent and non-finite values, such as NaN or infinity, both count as no price.
std::optional<double> usable(const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::string price_text(double price, int decimals) {
  return fmt::format("{:.{}f}", price, decimals);
}

// The complement of a terminal status: an order with no status counts as working.
bool is_working(const Order& o) {
  if (o.final_status.value_or(false)) return false;
  const std::string status = o.status.value_or("");
  return status != "FILLED" && status != "CANCELLED" && status != "CANCELED" &&
         status != "REJECTED" && status != "EXPIRED" && status != "DONE_FOR_DAY";
}

// An unknown owner or an unknown current account counts as a match, so such rows are included
// rather than dropped.
bool of_account(const std::optional<std::string>& owner,
                const std::optional<std::string>& current) {
  return !owner || !current || *owner == *current;
}

// The position an order of `side` and `size` only reduces: the symbol's
// largest position on the other side, when it has a code and at least that
// size. Null when the order would open or grow anything.
const Position* reduced_position(const AppState& state, std::string_view symbol,
                                 std::string_view side, double size) {
  // Example: long 5 and short 2 on a hedging account give net 3. A SELL of 4 finds the long 5,
  // while a SELL of 6 gets null because it would exceed that position.
  const std::optional<std::string> account = state.current_account_id();
  const bool sell = side == "SELL";
  const Position* largest = nullptr;
  double net = 0;
  for (const Position& p : state.positions) {
    if (p.symbol != symbol || !of_account(p.account_id, account) || !p.quantity) continue;
    if (!std::isfinite(*p.quantity)) continue;
    net += *p.quantity;
    // Keeps only positions on the side the order reduces: longs for a SELL, shorts for a BUY.
    if ((*p.quantity > 0) != sell || *p.quantity == 0) continue;
    if (largest == nullptr || std::fabs(*p.quantity) > std::fabs(*largest->quantity)) largest = &p;
  }
  // The net must also lie on that side, so a SELL on an account that is net short gets no closing
  // tag.
  if (largest == nullptr || (net > 0) != sell || net == 0) return nullptr;
  if (!largest->position_key || !largest->position_key->position_code ||
      largest->position_key->position_code->empty()) {
    return nullptr;
  }
  return size <= std::fabs(*largest->quantity) + 1e-9 ? largest : nullptr;
}

}  // namespace

Plan plan_stop(const PlanInput& in, std::string_view side, std::optional<double> quantity,
               std::optional<double> price_offset) {
  const bool buy = side == "BUY";
  const std::string_view action = buy ? "stop_buy" : "stop_sell";
  const auto refuse = [&](std::string_view why, bool final_reason = true) {
    Plan plan;
    plan.reason = std::string(why);
    plan.refusal_final = final_reason;
    plan.refusal = in.symbol.empty() ? fmt::format("{}: {}", action, why)
                                     : fmt::format("{} {}: {}", action, in.symbol, why);
    return plan;
  };
  if (in.symbol.empty()) return refuse("no symbol focused");
  if (!quantity || !std::isfinite(*quantity) || !(*quantity > 0)) return refuse("no quantity");
  // Rounded down to the quantity increment: 0.5 with increment 1 becomes 0. That case is refused
  // with refusal_final false, unlike the refusals before it.
  const double size = round_down_to(*quantity, in.increments.quantity);
  if (!(size > 0)) {
    return refuse(fmt::format("quantity {} is below the quantity increment {}", *quantity,
                              in.increments.quantity),
                  false);
  }
  // A stop priced from a frozen feed could sit anywhere: as for the price
  // hotkeys, nothing is priced from a broken feed's quotes.
  if (in.state.link.servers_lost) return refuse("TWS: IB servers lost");
  if (in.state.link.data_farm_down) return refuse("market data farm down");
  if (in.quote == nullptr) return refuse("no quote");
  const std::optional<double> bid = usable(in.quote->bid);
  const std::optional<double> ask = usable(in.quote->ask);
  if (buy && !ask) return refuse("no ask");
  if (!buy && !bid) return refuse("no bid");
  const int d = std::max(2, decimals_of(in.increments.price));
  // A crossed quote is refused only when both sides are present; a sell stop otherwise needs just
  // the bid.
  if (bid && ask && *bid > *ask) {
    return refuse(fmt::format("crossed quote (bid {} above ask {})", price_text(*bid, d),
                              price_text(*ask, d)));
  }
  const double offset = price_offset.value_or(0);
  const double step = in.increments.price;
  // Example for a sell stop: bid 100.03, offset 0.10 and step 0.05 give 99.93, rounded down to
  // 99.90. A buy stop rounds up instead, so both end further from the market.
  const double stop = buy ? round_up_to(*ask + offset, step) : round_down_to(*bid - offset, step);
  if (!(stop > 0)) {
    // The refusal prints the price with the increment's own decimals, not the two-decimal minimum
    // used on the order.
    return refuse(fmt::format("price 0 or below ({})", price_text(stop, decimals_of(step))), false);
  }
  PlaceOrder o;
  o.account = in.state.current_account_id().value_or("");
  o.symbol = std::string(in.symbol);
  o.side = buy ? "BUY" : "SELL";
  o.quantity = size;
  o.order_type = "STOP_MARKET";
  o.stop_price = stop;
  o.price_decimals = d;
  // A protective stop reduces the position: on DXtrade it names it, or on a
  // hedging account it would open an opposite one instead.
  if (in.platform_close) {
    // When no position qualifies, the stop still goes out, only without the closing tag and code.
    if (const Position* reduced = reduced_position(in.state, in.symbol, o.side, size)) {
      o.position_effect = "CLOSING";
      o.position_code = reduced->position_key->position_code;
    }
  }
  Plan plan;
  plan.requests.emplace_back(std::move(o));
  return plan;
}

Plan plan_flatten_all(const AppState& state, bool platform_close) {
  Plan plan;
  plan.always_confirm = true;
  const auto refuse = [&](std::string why) {
    Plan refused;
    refused.reason = std::move(why);
    refused.refusal = "flatten_all: " + refused.reason;
    refused.refusal_final = true;
    refused.always_confirm = true;
    return refused;
  };
  const std::optional<std::string> account = state.current_account_id();
  // Cancels come first in the request list. One cancel that plan_cancel refuses stops the whole
  // flatten, so no partial batch is built.
  for (const Order& o : state.orders) {
    if (!of_account(o.account, account) || !is_working(o)) continue;
    Plan one = plan_cancel(state, o);
    if (one.refused()) return refuse(o.instrument.value_or("?") + ": " + one.reason);
    plan.requests.push_back(std::move(one.requests.front()));
  }
  // Net per symbol, in the state's order of first appearance.
  std::vector<std::string> symbols;
  std::map<std::string, double> net;
  for (const Position& p : state.positions) {
    if (!of_account(p.account_id, account) || !p.symbol || !p.quantity) continue;
    if (!std::isfinite(*p.quantity) || *p.quantity == 0) continue;
    if (platform_close) {
      const std::optional<std::string> code =
          p.position_key ? p.position_key->position_code : std::nullopt;
      // With platform close, one position without a code refuses everything rather than leaving
      // that position open.
      if (!code || code->empty()) {
        return refuse(*p.symbol + ": the position has no position code to close");
      }
      ClosePosition c;
      c.account = account.value_or("");
      c.symbol = *p.symbol;
      c.position_code = *code;
      c.side = *p.quantity > 0 ? "SELL" : "BUY";
      c.quantity = std::fabs(*p.quantity);
      plan.requests.emplace_back(std::move(c));
      continue;
    }
    // The map sums the quantities and the vector keeps the order of first appearance, so orders go
    // out in state order rather than the map's sorted order.
    if (!net.count(*p.symbol)) symbols.push_back(*p.symbol);
    net[*p.symbol] += *p.quantity;
  }
  for (const std::string& symbol : symbols) {
    const double q = net[symbol];
    // Long 3 and short 3 of one symbol net to 0 and produce no order. The 1e-9 tolerance absorbs
    // floating-point leftovers.
    if (std::fabs(q) <= 1e-9) continue;
    PlaceOrder o;
    o.account = account.value_or("");
    o.symbol = symbol;
    o.side = q > 0 ? "SELL" : "BUY";
    o.quantity = std::fabs(q);
    o.order_type = "MARKET";
    plan.requests.emplace_back(std::move(o));
  }
  // Reached when there is no working order and no nonzero position to act on.
  if (plan.requests.empty()) return refuse("nothing to flatten");
  return plan;
}

}  // namespace lodestar::tui
