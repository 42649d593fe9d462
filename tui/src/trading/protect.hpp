// Protective stops and going flat: the plans of stop_sell / stop_buy and
// flatten_all. Pure, like the hotkey planner.
#pragma once

#include <optional>
#include <string_view>

#include "lodestar/core/state.hpp"
#include "trading/actions.hpp"

namespace lodestar::tui {

// A STOP_MARKET of `quantity`: a sell stop at bid - offset rounded down, a buy
// stop at ask + offset rounded up (away from the market, so never on its wrong
// side). Refusals as the hotkey planner's, named "stop_sell AAPL: ...":
//   TWS: IB servers lost | market data farm down (the feed is broken) |
//   no quote | no bid | no ask | crossed quote (...) | no quantity |
//   quantity 0.5 is below the quantity increment 1 | price 0 or below (-0.02)
Plan plan_stop(const PlanInput& input, std::string_view side, std::optional<double> quantity,
               std::optional<double> price_offset);

// Every working order of the current account cancelled, then every position
// closed: DXtrade by the platform's close (one per position code), IBKR by a
// MARKET order of |net| on the reducing side per symbol. Always confirmed,
// paper accounts too. Refused: "flatten_all: nothing to flatten",
// "flatten_all: {symbol}: the position has no position code to close".
Plan plan_flatten_all(const AppState& state, bool platform_close);

}  // namespace lodestar::tui
