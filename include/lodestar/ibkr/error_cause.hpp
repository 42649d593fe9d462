// The cause a caller can test, read from a TWS client error at the adapter's
// edge (the client's own kinds stay inside the IBKR adapter).
#pragma once

#include "lodestar/core/error.hpp"
#include "lodestar/tws/error.hpp"

namespace lodestar::ibkr {

Error::Cause cause_of(const tws::TwsError& error);

}  // namespace lodestar::ibkr
