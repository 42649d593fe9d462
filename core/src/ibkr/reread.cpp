/*
 * Reads executions and open orders in one pass each, stopping at the stream's end marker. Both
 * return nullopt when the request cannot start or the stream stops before that marker, so an
 * incomplete read is told apart from an empty one. start_of_day_text builds the since-text in
 * local time.
 */
#include "lodestar/ibkr/reread.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <variant>

#include "lodestar/ibkr/conversions.hpp"

namespace lodestar::ibkr {

Fill fill_from_execution(const ExecutionReport& e) {
  Fill f;
  f.exec_id = e.exec_id;
  f.order_id = std::to_string(e.order_id);
  f.symbol = e.symbol;
  // BOT and SLD become BUY and SELL; any other side text passes through unchanged.
  f.side = e.side == "BOT" ? "BUY" : e.side == "SLD" ? "SELL" : e.side;
  f.quantity = e.shares;
  f.price = e.price;
  return f;
}

std::optional<std::vector<Fill>> fetch_fills(Gateway& client, const std::string& account,
                                             const std::string& since) {
  auto request = client.executions(since);
  if (!request) return std::nullopt;
  std::vector<Fill> out;
  while (auto item = (*request)->next()) {
    if (std::holds_alternative<ExecutionsEnd>(*item)) return out;
    const auto& e = std::get<ExecutionReport>(*item);
    // An empty filter account, or an execution without an account, keeps the execution.
    if (!account.empty() && !e.account.empty() && e.account != account) continue;
    out.push_back(fill_from_execution(e));
  }
  return std::nullopt;
}

std::optional<std::vector<Order>> fetch_open_orders_complete(Gateway& client) {
  auto request = client.all_open_orders();
  if (!request) return std::nullopt;
  std::unordered_map<std::int32_t, OrderStatusReport> statuses;
  std::vector<Order> out;
  while (auto item = (*request)->next()) {
    if (std::holds_alternative<OpenOrdersEnd>(*item)) return out;
    if (auto* status = std::get_if<OrderStatusReport>(&*item)) {
      statuses.insert_or_assign(status->order_id, *status);
    } else if (auto* report = std::get_if<OpenOrderReport>(&*item)) {
      auto known = statuses.find(report->order_id);
      // A status is attached only if it arrived before the order's report.
      out.push_back(order_from_ibkr(*report, known == statuses.end() ? nullptr : &known->second));
    }
  }
  return std::nullopt;
}

// Yields "YYYYMMDD 00:00:00" for the local day of now; tm_year counts from 1900 and tm_mon from
// zero, hence the offsets.
std::string start_of_day_text(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04}{:02}{:02} 00:00:00", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday);
}

}  // namespace lodestar::ibkr
