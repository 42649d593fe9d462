/*
 * Renders an AppState snapshot as four plain-text reports: status, positions, orders and accounts.
 * Each function builds one std::string by appending fmt-formatted lines through a back_inserter
 * and returns it without printing. Missing optional fields fall back to "?" or 0, so a row is
 * never dropped and its columns stay aligned. The functions only read the state and keep nothing
 * between calls.
 */
#include "reports.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>

namespace lodestar::cli {

namespace {

// The fallback is a function-local static, so the returned reference stays valid after the call;
// returning a temporary "?" would leave it dangling.
const std::string& or_unknown(const std::optional<std::string>& text) {
  static const std::string unknown = "?";
  return text ? *text : unknown;
}

const char* paper_or_live(const Account& account) {
  // An account whose paper_money flag is absent is reported as Live.
  return account.paper_money.value_or(false) ? "Paper" : "Live";
}

// An absent metric prints no line at all rather than zero; a present one is right-aligned in 12
// columns with two decimals, so 1234.5 becomes "     1234.50".
void metric_line(std::string& out, const char* label, const std::optional<double>& value) {
  if (value) fmt::format_to(std::back_inserter(out), "{}{:>12.2f}\n", label, *value);
}

}  // namespace

std::string render_status(const AppState& state) {
  std::string out = "=== Account Status ===\n";
  auto to = std::back_inserter(out);
  if (const auto& account = state.current_account) {
    fmt::format_to(to, "Account:  {} ({})\n", account->id, or_unknown(account->account_code));
    fmt::format_to(to, "Type:     {}\n", paper_or_live(*account));
    if (account->currency) fmt::format_to(to, "Currency: {}\n", *account->currency);
  }
  if (const auto& m = state.metrics) {
    out += "\n--- Metrics ---\n";
    metric_line(out, "Equity:          ", m->equity);
    metric_line(out, "Cash Balance:    ", m->cash_without_loan);
    metric_line(out, "Available Funds: ", m->available_funds);
    metric_line(out, "Open P&L:        ", m->open_pl);
    metric_line(out, "Initial Margin:  ", m->initial_margin);
  }
  // The two counts are printed even when there is no current account and no metrics, so every
  // status report ends with them.
  fmt::format_to(std::back_inserter(out), "\nPositions: {}\nOrders:    {}\n",
                 state.positions.size(), state.orders.size());
  return out;
}

std::string render_positions(const AppState& state) {
  if (state.positions.empty()) return "No open positions.\n";
  std::string out =
      fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
  out += std::string(46, '-') + "\n";
  for (const auto& p : state.positions) {
    std::optional<std::string> symbol = p.symbol;
    // A position with no symbol shows the position code from its key; when both are missing,
    // or_unknown prints "?".
    if (!symbol && p.position_key) symbol = p.position_key->position_code;
    fmt::format_to(std::back_inserter(out), "{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n",
                   or_unknown(symbol), p.quantity.value_or(0.0), p.cost.value_or(0.0),
                   p.cost_basis.value_or(0.0));
  }
  return out;
}

std::string render_orders(const AppState& state) {
  if (state.orders.empty()) return "No pending orders.\n";
  std::string out = fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", "Symbol", "Side",
                                "Type", "Qty", "Price", "Status");
  out += std::string(57, '-') + "\n";
  for (const auto& o : state.orders) {
    // Only the first leg is shown; with no legs or an empty list, both quantity and price print as
    // 0.0 and 0.00.
    const OrderLeg* leg = (o.legs && !o.legs->empty()) ? &o.legs->front() : nullptr;
    double quantity = leg ? leg->quantity.value_or(0.0) : 0.0;
    double price = leg ? leg->price.value_or(0.0) : 0.0;
    fmt::format_to(std::back_inserter(out), "{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}\n",
                   or_unknown(o.instrument), or_unknown(o.side), or_unknown(o.order_type), quantity,
                   price, or_unknown(o.status));
  }
  return out;
}

std::string render_accounts(const AppState& state) {
  std::string out = "=== Accounts ===\n";
  // This is null when no account is selected, and then no row gets the marker.
  const std::string* current_id = state.current_account ? &state.current_account->id : nullptr;
  for (const auto& a : state.accounts) {
    std::string asset_types;
    // For example, types {"STOCK", "OPTION"} give "STOCK, OPTION"; absent types leave the column
    // empty.
    if (a.trade_asset_types) asset_types = fmt::format("{}", fmt::join(*a.trade_asset_types, ", "));
    const bool is_current = current_id && *current_id == a.id;
    fmt::format_to(std::back_inserter(out), "  {} ({}) - {} {}{}\n", a.id,
                   or_unknown(a.account_code), paper_or_live(a), asset_types,
                   is_current ? " *" : "");
  }
  return out;
}

}  // namespace lodestar::cli
