// The broker-neutral order record in TWS's words: MKT, LMT, STP (the stop in
// auxPrice) and STP LMT (limit and stop), DAY / GTC / IOC.
#pragma once

#include <string>

#include "lodestar/core/error.hpp"
#include "lodestar/core/types.hpp"
#include "lodestar/ibkr/gateway.hpp"

namespace lodestar::ibkr {

// Refuses, before anything is sent, a side other than exactly "BUY"/"SELL",
// an order type TWS is not given here, and a missing price the type needs:
//   "Unsupported order side: {side}"   "Unsupported order type: {type}"
//   "Limit price required for {type} orders"   "Stop price required for {type} orders"
// A time in force other than GTC or IOC is sent as DAY.
Result<OrderTicket> ticket_for(const NewOrder& order, std::string account);

}  // namespace lodestar::ibkr
