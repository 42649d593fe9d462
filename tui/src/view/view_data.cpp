/*
 * Pulls the numbers the panes show out of the core's position, order, quote and instrument
 * records. Non-finite values become nullopt, so a NaN or infinity never reaches the screen.
 * Look-ups return pointers into AppState, or null when nothing matches. A derived value (average
 * price, open P/L) is nullopt as soon as any input it needs is missing.
 */
#include "view/view_data.hpp"

#include <cmath>

#include "view/format.hpp"

namespace lodestar::tui {

namespace {

// Null when legs is absent or empty, so the callers below then fall back to nullopt.
const OrderLeg* first_leg(const Order& order) {
  return order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
}

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

// The pointer is only good while state.quotes is left unchanged.
const PriceQuote* find_quote(const AppState& state, const std::string& symbol) {
  auto it = state.quotes.find(symbol);
  return it == state.quotes.end() ? nullptr : &it->second;
}

// A linear scan; when several instruments share a symbol, the first one wins.
const Instrument* find_instrument(const AppState& state, const std::string& symbol) {
  for (const auto& i : state.instruments) {
    if (i.symbol == symbol) return &i;
  }
  return nullptr;
}

int symbol_decimals(const AppState& state, const std::string& symbol, double sample_price) {
  const Instrument* i = find_instrument(state, symbol);
  return price_decimals(i ? i->precision : std::nullopt, sample_price);
}

std::optional<std::string> position_symbol(const Position& position) {
  if (position.symbol) return position.symbol;
  if (position.position_key && position.position_key->position_code) {
    return position.position_key->position_code;
  }
  return std::nullopt;
}

// A finite cost basis wins even when it is zero. Otherwise the result is cost / |qty|, e.g. cost
// 1500 over quantity -10 gives 150. A zero quantity gives nullopt instead of a division.
std::optional<double> position_average(const Position& position) {
  if (auto basis = finite(position.cost_basis)) return basis;
  auto cost = finite(position.cost);
  auto qty = finite(position.quantity);
  if (cost && qty && *qty != 0.0) return *cost / std::fabs(*qty);
  return std::nullopt;
}

// Signed by quantity: long 10 at average 100 with last 101 and multiplier 50 gives (101-100)*10*50
// = 500, and short -10 gives -500. A missing, non-finite or non-positive multiplier counts as 1. A
// product that overflows to infinity comes back as nullopt.
std::optional<double> position_open_pl(const AppState& state, const Position& position) {
  const auto symbol = position_symbol(position);
  const auto qty = finite(position.quantity);
  const auto avg = position_average(position);
  if (!symbol || !qty || !avg) return std::nullopt;
  const PriceQuote* quote = find_quote(state, *symbol);
  const auto last = quote ? finite(quote->last) : std::nullopt;
  if (!last) return std::nullopt;
  double multiplier = 1.0;
  if (const Instrument* i = find_instrument(state, *symbol)) {
    if (auto m = finite(i->multiplier); m && *m > 0) multiplier = *m;
  }
  return finite((*last - *avg) * *qty * multiplier);
}

std::optional<double> order_quantity(const Order& order) {
  if (auto q = finite(order.quantity)) return q;
  const OrderLeg* leg = first_leg(order);
  return leg ? finite(leg->quantity) : std::nullopt;
}

std::optional<double> order_price(const Order& order) {
  if (auto p = finite(order.limit_price)) return p;
  const OrderLeg* leg = first_leg(order);
  return leg ? finite(leg->price) : std::nullopt;
}

std::optional<double> order_stop(const Order& order) {
  return finite(order.stop_price);
}

// tif wins over time_in_force when both are set.
std::optional<std::string> order_tif(const Order& order) {
  return order.tif ? order.tif : order.time_in_force;
}

}  // namespace lodestar::tui
