// Reading the values the panes show out of the core's records, with the
// fallbacks each broker needs (top-level or first-leg fields, missing symbols).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar::tui {

const PriceQuote* find_quote(const AppState& state, const std::string& symbol);
const Instrument* find_instrument(const AppState& state, const std::string& symbol);
// Price decimals for a symbol's prices (see price_decimals in format.hpp).
int symbol_decimals(const AppState& state, const std::string& symbol, double sample_price);

// The position's symbol, else its position code.
std::optional<std::string> position_symbol(const Position& position);
// Average price: cost basis, else cost / |quantity|.
std::optional<double> position_average(const Position& position);
// (last - average) * quantity * multiplier; nullopt when a value is missing.
std::optional<double> position_open_pl(const AppState& state, const Position& position);

std::optional<double> order_quantity(const Order& order);
std::optional<double> order_price(const Order& order);
// A stop order's stop price.
std::optional<double> order_stop(const Order& order);
std::optional<std::string> order_tif(const Order& order);

}  // namespace lodestar::tui
