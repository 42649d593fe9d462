// Reads made again after TWS's link comes back (1101/1102): complete answers
// only, so a read that failed is never mistaken for "no orders" or "no fills".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/events.hpp"
#include "lodestar/core/types.hpp"
#include "lodestar/ibkr/gateway.hpp"

namespace lodestar::ibkr {

// "BOT" / "SLD" execution of `account` (every account when empty) as a fill.
Fill fill_from_execution(const ExecutionReport& e);

// The account's executions since `since` (TWS's "yyyymmdd hh:mm:ss"); nothing
// when the request failed or its end did not arrive.
std::optional<std::vector<Fill>> fetch_fills(Gateway& client, const std::string& account,
                                             const std::string& since);
// Every open order, or nothing when the answer did not end.
std::optional<std::vector<Order>> fetch_open_orders_complete(Gateway& client);

// "yyyymmdd 00:00:00" of the local day of `now`: executions are read for today.
std::string start_of_day_text(std::time_t now);

}  // namespace lodestar::ibkr
