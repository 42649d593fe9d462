/*
 * Translates IBKR reports and codes into the program's account, order, position and metrics types,
 * and parses summary values. Unknown order types and security codes pass through unchanged.
 * Unknown statuses are upper-cased, and an unknown time in force becomes DAY. Metrics come from a
 * summary tag map and can later be overlaid with live P&L.
 */
#include "lodestar/ibkr/conversions.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace lodestar::ibkr {

// Joins the tags with commas and no trailing comma. For example, tags A and B give "A,B".
std::string summary_tag_list() {
  std::string out;
  for (std::string_view tag : kSummaryTags) {
    if (!out.empty()) out += ',';
    out += tag;
  }
  return out;
}

Account account_from_ibkr(const std::string& code) {
  Account account;
  account.id = code;
  account.account_code = code;
  account.currency = "USD";
  // An account counts as paper only when its code starts with DU, and the guard in connect treats
  // every other account as live. Currency is always USD.
  account.paper_money = code.starts_with("DU");
  return account;
}

// For example, PreSubmitted becomes PENDING and Inactive becomes REJECTED. An unlisted status such
// as PendingCancel is upper-cased to PENDINGCANCEL.
std::string normalize_order_status(const std::string& status) {
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  std::string upper = status;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string order_type_from_ibkr(const std::string& order_type) {
  if (order_type == "MKT") return "MARKET";
  if (order_type == "LMT") return "LIMIT";
  if (order_type == "STP") return "STOP";
  if (order_type == "STP LMT") return "STOP_LIMIT";
  return order_type;
}

std::string tif_from_ibkr(const std::string& time_in_force) {
  if (time_in_force == "GTC" || time_in_force == "IOC" || time_in_force == "GTD") {
    return time_in_force;
  }
  return "DAY";
}

// When status is not null, it replaces the report's own status and supplies the fill figures.
// Without it, filled, remaining and average price stay unset.
Order order_from_ibkr(const OpenOrderReport& report, const OrderStatusReport* status) {
  Order order;
  const std::string id = std::to_string(report.order_id);
  order.account = report.account;
  order.order_id = id;
  order.order_chain_id = id;
  order.order_type = order_type_from_ibkr(report.order_type);
  order.instrument = report.symbol;
  order.status = normalize_order_status(status ? status->status : report.status);
  // Any action other than BUY, including an empty one, becomes SELL.
  order.side = report.action == "BUY" ? "BUY" : "SELL";
  order.tif = tif_from_ibkr(report.time_in_force);
  order.time_in_force = order.tif;
  order.quantity = report.total_quantity;
  order.limit_price = report.limit_price;
  // For all other order types, aux_price is ignored.
  if (report.order_type == "STP" || report.order_type == "STP LMT") {
    order.stop_price = report.aux_price;
  }
  if (status) {
    if (status->average_fill_price > 0) order.average_price = status->average_fill_price;
    order.filled_quantity = status->filled;
    order.remaining_quantity = status->remaining;
  }

  // Each order gets exactly one leg, which mirrors the order with a ratio of 1.
  OrderLeg leg;
  leg.instrument = report.symbol;
  leg.price = order.limit_price;
  leg.leg_ratio = 1;
  leg.quantity = order.quantity;
  leg.filled_quantity = order.filled_quantity;
  leg.remaining_quantity = order.remaining_quantity;
  leg.average_price = order.average_price;
  order.legs = std::vector<OrderLeg>{leg};
  return order;
}

Position position_from_ibkr(const PositionReport& report) {
  Position position;
  const std::string contract = std::to_string(report.contract_id);
  // uid joins the account and contract id. For example, account U1 and contract 265598 give
  // "U1-265598".
  position.uid = report.account + "-" + contract;
  position.account_id = report.account;
  position.position_key = PositionKey{contract, report.symbol};
  position.quantity = report.position;
  // Cost uses the absolute position, so a short position has a positive cost. For example, -10 at
  // 5.0 gives 50.
  position.cost = std::fabs(report.position) * report.average_cost;
  position.cost_basis = report.average_cost;
  position.symbol = report.symbol;
  return position;
}

// Accepts one leading plus sign and rejects "+-1", trailing text, the empty string and
// out-of-range values. For example, "+2.5" gives 2.5 and "2.5x" gives nothing.
std::optional<double> parse_number(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  // A sign after the one we skipped ("+-1") is not a number.
  if (first != text.data() && first != last && *first == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
  // An empty summary gives no metrics at all. A missing tag leaves only that field unset.
  if (values.empty()) return std::nullopt;
  const auto get = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  AccountMetrics m;
  m.available_funds = get("AvailableFunds");
  m.open_pl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initial_margin = get("InitMarginReq");
  m.maintenance_margin = get("MaintMarginReq");
  m.net_liquidation = get("NetLiquidation");
  m.cash_without_loan = get("TotalCashValue");
  m.stock_buying_power = get("BuyingPower");
  m.day_closed_pl = get("RealizedPnL");
  return m;
}

// The P&L fields replace the summary's values. An absent realized value becomes 0, and settled
// funds and day open P&L are cleared.
AccountMetrics metrics_with_pnl(const std::optional<AccountMetrics>& summary,
                                const PnlUpdate& update) {
  AccountMetrics m = summary.value_or(AccountMetrics{});
  m.open_pl = update.unrealized;
  m.day_closed_pl = update.realized.value_or(0.0);
  m.day_net_pl = update.daily;
  m.settled_funds.reset();
  m.day_open_pl.reset();
  return m;
}

std::string connect_hint(const std::string& error_text) {
  const auto has = [&](const char* needle) { return error_text.find(needle) != std::string::npos; };
  // The hint is chosen by substrings of the error text. Text that matches nothing gets an empty
  // hint.
  if (has("fill whole buffer") || has("connection reset")) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
           "handshake failed). Check that TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

std::string security_type_name(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},    {"WAR", "Warrant"},
      {"CMDTY", "Commodity"},   {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
      {"BOND", "Bond"},         {"NEWS", "News"},
  };
  auto it = names.find(code);
  // Unlisted codes are returned unchanged.
  return it == names.end() ? code : it->second;
}

}  // namespace lodestar::ibkr
