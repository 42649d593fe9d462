// order-history and probe-history: ask for the orders of a date range, then
// collect what the broker pushes on the stream for a fixed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "args.hpp"
#include "lodestar/core/broker.hpp"

namespace lodestar::cli {

struct HistoryRange {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

// The range of --from/--to (New York day bounds; today and now by default),
// or the failure line to print (with its "\n").
std::variant<HistoryRange, std::string> resolve_history_range(
    const OrderHistoryCommand& command, std::chrono::system_clock::time_point now);

// Stable, ascending by transaction time, else issue time, else "".
void sort_by_time_key(std::vector<Order>& orders);

// The three output forms; any format other than "csv" and "json" is the table.
std::string render_history_table(const std::vector<Order>& orders);
std::string render_history_csv(const std::vector<Order>& orders);
std::string render_history_json(const std::vector<Order>& orders);
std::string render_history(const std::vector<Order>& orders, const std::string& format);

// Each returns the exit code. The waits are the commands' own (10 s and
// 15 s); tests pass shorter ones.
int run_probe_history(BrokerSession session, std::ostream& out, std::ostream& err,
                      std::chrono::milliseconds wait = std::chrono::seconds(10));
int run_order_history(BrokerSession session, const OrderHistoryCommand& command, std::ostream& out,
                      std::ostream& err, std::chrono::milliseconds wait = std::chrono::seconds(15));

}  // namespace lodestar::cli
