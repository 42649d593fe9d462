/*
 * Pins the exact text of the CLI reports built from an AppState: account status with optional
 * metrics, the positions table, the pending-orders table and the account list. Each test fills
 * only the fields a report reads and compares the whole rendered string, so spacing, fallback
 * markers and rounding are all part of what is checked.
 */
#include "reports.hpp"

#include <gtest/gtest.h>

namespace lodestar::cli {
namespace {

// Builds an Account with just the fields the reports read; leaving code or paper empty exercises
// the "?" and Live fallbacks, and the asset types default to an absent list.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                std::optional<std::vector<std::string>> types = {}) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = paper;
  a.trade_asset_types = std::move(types);
  return a;
}

TEST(StatusReport, EmptyStateShowsTitleBlankLineAndCounts) {
  EXPECT_EQ(render_status(AppState{}), "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

TEST(StatusReport, AccountAndPartialMetrics) {
  AppState s;
  // No account code renders as "(?)" and an unknown paper flag as Live; the Currency line appears
  // only because a currency is set.
  Account live = account("1001", std::nullopt, std::nullopt);
  live.currency = "USD";
  s.current_account = live;
  s.metrics = AccountMetrics{};
  s.metrics->equity = 12.5;
  // Metrics round to two decimals and right-align to one column, so -1234567.891 prints as
  // -1234567.89 ending where 12.50 ends.
  s.metrics->open_pl = -1234567.891;
  s.positions.resize(2);
  s.orders.resize(1);
  EXPECT_EQ(render_status(s),
            "=== Account Status ===\n"
            "Account:  1001 (?)\n"
            "Type:     Live\n"
            "Currency: USD\n"
            "\n--- Metrics ---\n"
            "Equity:                 12.50\n"
            "Open P&L:         -1234567.89\n"
            "\nPositions: 2\nOrders:    1\n");
}

TEST(StatusReport, AllMetricsInOrderAndPaperAccount) {
  AppState s;
  const Account paper = account("7", "DEMO-7", true);
  s.current_account = paper;
  // The expected lines keep a fixed order, Equity, Cash Balance, Available Funds, Open P&L,
  // Initial Margin, whatever order the fields are set in.
  AccountMetrics m;
  m.equity = 1;
  m.cash_without_loan = 2;
  m.available_funds = 3;
  m.open_pl = 4;
  m.initial_margin = 5;
  m.stock_buying_power = 99;  // not shown
  s.metrics = m;
  EXPECT_EQ(render_status(s),
            "=== Account Status ===\n"
            "Account:  7 (DEMO-7)\n"
            "Type:     Paper\n"
            "\n--- Metrics ---\n"
            "Equity:                  1.00\n"
            "Cash Balance:            2.00\n"
            "Available Funds:         3.00\n"
            "Open P&L:                4.00\n"
            "Initial Margin:          5.00\n"
            "\nPositions: 0\nOrders:    0\n");
}

TEST(PositionsReport, FallbacksAndWideSymbols) {
  AppState s;
  EXPECT_EQ(render_positions(s), "No open positions.\n");

  Position named;
  named.symbol = "AAPL";
  named.quantity = 100;
  named.cost = 17012.5;
  named.cost_basis = 170.125;  // an exact tie: rounds half to even
  Position by_code;
  // Without a symbol the second key field names the row; with neither, as in the next position,
  // the row shows "?" and unset numbers print as zeros.
  by_code.position_key = PositionKey{"42", "MSFT-code"};
  by_code.quantity = -25;
  Position unknown;
  unknown.position_key = PositionKey{"43", std::nullopt};
  // A symbol longer than its column shifts the rest of the row right instead of being cut, and
  // 1.25 is an exact tie at one decimal, so it prints 1.2.
  Position wide;
  wide.symbol = "VERYLONGSYMBOL";
  wide.quantity = 1.25;
  s.positions = {named, by_code, unknown, wide};
  EXPECT_EQ(render_positions(s),
            "Symbol          Qty         Cost   Cost Basis\n"
            "----------------------------------------------\n"
            "AAPL          100.0     17012.50       170.12\n"
            "MSFT-code     -25.0         0.00         0.00\n"
            "?               0.0         0.00         0.00\n"
            "VERYLONGSYMBOL      1.2         0.00         0.00\n");
}

TEST(OrdersReport, FirstLegValuesAndFallbacks) {
  AppState s;
  EXPECT_EQ(render_orders(s), "No pending orders.\n");

  Order limit;
  limit.instrument = "AAPL";
  limit.side = "BUY";
  limit.order_type = "LIMIT";
  limit.status = "WORKING";
  OrderLeg leg;
  leg.quantity = 10;
  leg.price = 150.255;
  // Only the first leg feeds Qty and Price; the second leg's 99 never appears.
  OrderLeg second;
  second.quantity = 99;
  limit.legs = std::vector<OrderLeg>{leg, second};
  // An empty leg list and unset text fields give "?" columns and a zero quantity and price.
  Order no_legs;
  no_legs.legs = std::vector<OrderLeg>{};
  no_legs.status = "FILLED";
  s.orders = {limit, no_legs};
  EXPECT_EQ(render_orders(s),
            "Symbol       Side     Type      Qty      Price     Status\n"
            "---------------------------------------------------------\n"
            "AAPL          BUY    LIMIT     10.0     150.25    WORKING\n"
            "?               ?        ?      0.0       0.00     FILLED\n");
}

TEST(AccountsReport, MarksCurrentAndJoinsAssetTypes) {
  AppState s;
  s.accounts = {account("1", "A-1", true, std::vector<std::string>{"STOCK", "OPTION"}),
                account("2", std::nullopt, std::nullopt)};
  // Each line is id, code or "?", Paper or Live, then asset types joined by ", "; with no types
  // the separating space remains as a trailing space.
  EXPECT_EQ(render_accounts(s),
            "=== Accounts ===\n  1 (A-1) - Paper STOCK, OPTION\n  2 (?) - Live \n");
  // Making the second account current appends " *" to its line only.
  s.current_account = s.accounts[1];
  EXPECT_EQ(render_accounts(s),
            "=== Accounts ===\n  1 (A-1) - Paper STOCK, OPTION\n  2 (?) - Live  *\n");
}

}  // namespace
}  // namespace lodestar::cli
