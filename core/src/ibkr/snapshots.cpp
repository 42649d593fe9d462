// One-shot reads: account summary, positions, open orders.
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {

// Returns nullopt only when the request cannot start. If the stream stops without SummaryEnd,
// metrics are still built from the rows read so far.
std::optional<AccountMetrics> fetch_account_summary(Gateway& client,
                                                    const std::string& account_id) {
  auto request = client.account_summary("All", summary_tag_list());
  if (!request) return std::nullopt;
  Subscription<SummaryItem>& rows = **request;

  std::map<std::string, double> values;
  while (auto item = rows.next()) {
    if (std::holds_alternative<SummaryEnd>(*item)) {
      rows.cancel();
      break;
    }
    const SummaryRow& row = std::get<SummaryRow>(*item);
    // Rows of other accounts in the "All" group are skipped, so an unknown account leaves values
    // empty.
    if (row.account != account_id) continue;
    // With several ledger currencies the last row of a tag wins.
    if (auto value = parse_number(row.value)) values[row.tag] = *value;
  }
  // Values that parse_number rejects never reach the map.
  return metrics_from_summary(values);
}

// A failed request is logged and gives an empty list, the same as having no positions.
std::vector<Position> fetch_positions(Gateway& client, const std::string& account_id,
                                      const DiagnosticSink& diagnostics) {
  auto request = client.positions();
  if (!request) {
    diagnostics("[ibkr] failed to fetch positions: " + request.error().payload());
    return {};
  }
  Subscription<PositionItem>& reports = **request;

  std::vector<Position> out;
  while (auto item = reports.next()) {
    if (std::holds_alternative<PositionsEnd>(*item)) {
      // The subscription is cancelled once the end marker arrives, and only then.
      reports.cancel();
      break;
    }
    const PositionReport& report = std::get<PositionReport>(*item);
    // A size that is not a number is kept: only a real 0 means flat.
    if (report.account != account_id || report.position == 0) continue;
    out.push_back(position_from_ibkr(report));
  }
  return out;
}

// Statuses are kept by order id and attached to each later open-order report. A failed request
// gives an empty list after a diagnostic.
std::vector<Order> fetch_open_orders(Gateway& client, const DiagnosticSink& diagnostics) {
  auto request = client.all_open_orders();
  if (!request) {
    diagnostics("[ibkr] failed to fetch open orders: " + request.error().payload());
    return {};
  }
  Subscription<OpenOrderItem>& messages = **request;

  std::unordered_map<std::int32_t, OrderStatusReport> statuses;
  std::vector<Order> out;
  while (auto item = messages.next()) {
    // Unlike the other reads here, this stream is left without a cancel at its end marker.
    if (std::holds_alternative<OpenOrdersEnd>(*item)) break;
    if (auto* status = std::get_if<OrderStatusReport>(&*item)) {
      // A status after its order's open-order report leaves that order as it was.
      statuses.insert_or_assign(status->order_id, *status);
    } else if (auto* report = std::get_if<OpenOrderReport>(&*item)) {
      auto known = statuses.find(report->order_id);
      out.push_back(order_from_ibkr(*report, known == statuses.end() ? nullptr : &known->second));
    }
  }
  return out;
}

}  // namespace lodestar::ibkr
