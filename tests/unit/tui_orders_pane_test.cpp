// The orders pane's price column: a stop order shows its stop price, a
// stop-limit both prices ("limit/stop"); a stop without a known stop price
// still reads "-".
#include <gtest/gtest.h>

#include <string>

#include "view/grid.hpp"
#include "view/panes/panes.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {
namespace {

// A working SELL 100 AAPL GTC order in account 1001. Either price can be left empty, so each
// type's price column can be seen with and without its prices.
Order order(std::string id, std::string type, std::optional<double> limit,
            std::optional<double> stop) {
  Order o;
  o.account = "1001";
  o.order_id = std::move(id);
  o.instrument = "AAPL";
  o.side = "SELL";
  o.order_type = std::move(type);
  o.status = "WORKING";
  o.quantity = 100;
  o.limit_price = limit;
  o.stop_price = stop;
  o.tif = "GTC";
  return o;
}

// Looks for the id with a space on both sides, so "71" cannot match inside a price. It then
// returns the whole line around it. If the row is the first line, rfind returns npos and the + 1
// makes start 0. A missing row returns text that none of the price searches can match, so the
// expectation fails and prints the grid.
std::string row_with(const std::string& text, const std::string& id) {
  std::size_t at = text.find(" " + id + " ");
  if (at == std::string::npos) return "no row " + id;
  const std::size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

TEST(OrdersPane, StopsShowTheirStopPrices) {
  AppState state;
  Account account;
  account.id = "1001";
  state.current_account = account;
  state.accounts = {account};
  state.orders = {order("71", "STOP_MARKET", {}, 148.0), order("72", "STOP_LIMIT", 147.9, 148.0),
                  order("73", "STOP", {}, {}), order("74", "LIMIT", 150.25, {})};
  ScreenModel m;
  m.state = &state;
  Grid g(80, 8);
  draw_orders(m, g, Rect{0, 0, 80, 8});
  const std::string text = g.to_text();
  // Each expected price is also padded with spaces, so 148.00 cannot match as part of
  // 147.90/148.00 or any longer number.
  EXPECT_NE(row_with(text, "71").find(" 148.00 "), std::string::npos) << text;
  EXPECT_NE(row_with(text, "72").find(" 147.90/148.00 "), std::string::npos) << text;
  // The STOP order has no stop price, so its column shows "-" instead of being empty or showing a
  // number.
  EXPECT_NE(row_with(text, "73").find(" - "), std::string::npos) << text;
  EXPECT_NE(row_with(text, "74").find(" 150.25 "), std::string::npos) << text;
}

}  // namespace
}  // namespace lodestar::tui
