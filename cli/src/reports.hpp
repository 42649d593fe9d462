// The account, position and order reports: the snapshot the adapter built
// while connecting, rendered as text for standard output.
#pragma once

#include <string>

#include "lodestar/core/state.hpp"

namespace lodestar::cli {

std::string render_status(const AppState& state);
std::string render_positions(const AppState& state);
std::string render_orders(const AppState& state);
std::string render_accounts(const AppState& state);

}  // namespace lodestar::cli
