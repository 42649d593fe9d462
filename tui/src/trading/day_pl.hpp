// The day's profit and loss for the daily loss limit and the header.
#pragma once

#include <optional>

#include "lodestar/core/state.hpp"

namespace lodestar::tui {

// The account metrics' realised + open P/L where the broker sends them (its
// day net P/L, else the day's closed plus open P/L); otherwise computed from
// the day's fills, the shares still held marked at the last price (the
// quote's last, its mid, else the symbol's last fill). Absent when neither
// is known.
std::optional<double> day_pl_of(const AppState& state);

}  // namespace lodestar::tui
