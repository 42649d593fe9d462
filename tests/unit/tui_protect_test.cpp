// stop_sell / stop_buy (protective stops away from the market) and
// flatten_all (every working order cancelled, every position closed, always
// confirmed).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trading/protect.hpp"

namespace lodestar::tui {
namespace {

// Account 1001 is the current paper account. Positions and orders given with account "2002" sit
// outside it, which the flatten test relies on.
AppState state_with(std::vector<Position> positions, std::vector<Order> orders) {
  AppState state;
  Account account;
  account.id = "1001";
  account.paper_money = true;
  state.current_account = account;
  state.accounts = {account};
  state.positions = std::move(positions);
  state.orders = std::move(orders);
  return state;
}

// An empty code leaves position_key unset, which is how the no-position-code refusal is triggered.
Position position(std::string symbol, double quantity, std::string code,
                  std::string account = "1001") {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  p.account_id = std::move(account);
  if (!code.empty()) p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

// A BUY 10 LIMIT 100 DAY order. The status and account parameters let filled orders and other
// accounts' orders be mixed in.
Order working(std::string id, std::string symbol, std::string status = "WORKING",
              std::string account = "1001") {
  Order o;
  o.account = std::move(account);
  o.order_id = id;
  o.order_chain_id = id;
  o.instrument = std::move(symbol);
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.quantity = 10;
  o.limit_price = 100;
  o.tif = "DAY";
  o.status = std::move(status);
  return o;
}

// Joins every request with "; " in plan order, or returns the refusal with a "refused: " prefix.
std::string outcome(const Plan& plan) {
  if (plan.refused()) return "refused: " + plan.refusal;
  std::string out;
  for (const Request& r : plan.requests) {
    if (!out.empty()) out += "; ";
    out += describe(r);
  }
  return out;
}

TEST(ProtectiveStops, AwayFromTheMarketOrRefused) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 150.243;
  q.ask = 150.268;
  PriceQuote crossed = q;
  crossed.bid = 150.30;
  PriceQuote no_bid = q;
  no_bid.bid.reset();
  const struct {
    const char* side;
    const PriceQuote* quote;
    std::optional<double> quantity;
    std::optional<double> offset;
    double step;
    const char* expected;
  } cases[] = {
      {"SELL", &q, 100, 0.5, 0.01, "SELL 100 AAPL STOP_MARKET stop 149.74 DAY"},
      {"SELL", &q, 100, {}, 0.05, "SELL 100 AAPL STOP_MARKET stop 150.20 DAY"},
      {"BUY", &q, 100, 0.5, 0.01, "BUY 100 AAPL STOP_MARKET stop 150.77 DAY"},
      {"BUY", &q, 100, {}, 0.05, "BUY 100 AAPL STOP_MARKET stop 150.30 DAY"},
      {"SELL", &no_bid, 100, {}, 0.01, "refused: stop_sell AAPL: no bid"},
      {"BUY",
       &crossed,
       100,
       {},
       0.01,
       "refused: stop_buy AAPL: crossed quote (bid 150.30 above ask 150.27)"},
      {"SELL", nullptr, 100, {}, 0.01, "refused: stop_sell AAPL: no quote"},
      {"SELL", &q, {}, {}, 0.01, "refused: stop_sell AAPL: no quantity"},
      {"SELL", &q, 100, 200, 0.01, "refused: stop_sell AAPL: price 0 or below (-49.76)"},
  };
  const AppState state = state_with({}, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const PlanInput in{state, "AAPL", c.quote, Increments{c.step, 1}, true};
    EXPECT_EQ(outcome(plan_stop(in, c.side, c.quantity, c.offset)), c.expected);
  }
  // Link health is checked before any price. Once servers_lost is also set, its message wins over
  // the data-farm one, even though the farm is still down.
  AppState frozen = state_with({}, {});
  frozen.link.data_farm_down = true;
  const PlanInput stale{frozen, "AAPL", &q, Increments{}, false};
  EXPECT_EQ(outcome(plan_stop(stale, "SELL", 100, std::nullopt)),
            "refused: stop_sell AAPL: market data farm down");
  frozen.link.servers_lost = true;
  EXPECT_EQ(outcome(plan_stop(stale, "BUY", 100, std::nullopt)),
            "refused: stop_buy AAPL: TWS: IB servers lost");
}

// On DXtrade a stop that only reduces the position names it (CLOSING); one
// that would open or flip, or on IBKR, does not.
TEST(ProtectiveStops, ReducingStopNamesThePositionOnDxtrade) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 150.24;
  q.ask = 150.26;
  // One long position of 100, code AAPL-LONG-1. Selling 100 takes it to zero, selling 150 would
  // flip it short, and buying adds to it. Only the first case, on DXtrade (platform_close true),
  // names the position.
  const AppState state = state_with({position("AAPL", 100, "AAPL-LONG-1")}, {});
  const struct {
    const char* side;
    double quantity;
    bool platform_close;
    std::optional<std::string> code;
  } cases[] = {
      {"SELL", 100, true, "AAPL-LONG-1"},
      {"SELL", 150, true, std::nullopt},
      {"BUY", 100, true, std::nullopt},
      {"SELL", 100, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.side, c.quantity, c.platform_close));
    const PlanInput in{state, "AAPL", &q, Increments{}, c.platform_close};
    const Plan plan = plan_stop(in, c.side, c.quantity, std::nullopt);
    ASSERT_FALSE(plan.refused());
    const PlaceOrder& o = std::get<PlaceOrder>(plan.requests.front());
    EXPECT_EQ(o.position_code, c.code);
    // position_effect is "CLOSING" exactly when a position code is set, and absent otherwise.
    EXPECT_EQ(o.position_effect, c.code ? std::optional<std::string>("CLOSING") : std::nullopt);
  }
}

// Only account 1001 counts. Order 8 (FILLED), order 10 and the MSFT position (both in 2002) are
// left out, while order 7 on MSFT in 1001 is still cancelled. Cancels come before closes. On
// DXtrade each position code gets its own CLOSE, on the side opposite its sign. Without platform
// close, positions are netted per symbol into market orders: AAPL 100 + 30 = SELL 130, TSLA -50 =
// BUY 50.
TEST(FlattenAll, CancelsEveryWorkingOrderThenClosesEveryPosition) {
  const AppState state =
      state_with({position("AAPL", 100, "AAPL-LONG-1"), position("TSLA", -50, "TSLA-SHORT-1"),
                  position("AAPL", 30, "AAPL-LONG-2"), position("MSFT", 5, "MSFT-9", "2002")},
                 {working("7", "MSFT"), working("8", "AAPL", "FILLED"), working("9", "TSLA"),
                  working("10", "AAPL", "WORKING", "2002")});
  const Plan dx = plan_flatten_all(state, true);
  EXPECT_TRUE(dx.always_confirm);
  EXPECT_EQ(outcome(dx),
            "CANCEL order 7 (MSFT BUY 10 LIMIT 100.00 DAY); "
            "CANCEL order 9 (TSLA BUY 10 LIMIT 100.00 DAY); "
            "CLOSE AAPL position AAPL-LONG-1 (SELL 100); "
            "CLOSE TSLA position TSLA-SHORT-1 (BUY 50); "
            "CLOSE AAPL position AAPL-LONG-2 (SELL 30)");
  EXPECT_EQ(outcome(plan_flatten_all(state, false)),
            "CANCEL order 7 (MSFT BUY 10 LIMIT 100.00 DAY); "
            "CANCEL order 9 (TSLA BUY 10 LIMIT 100.00 DAY); "
            "SELL 130 AAPL MARKET DAY; BUY 50 TSLA MARKET DAY");

  // always_confirm stays set even when the plan is refused.
  const Plan nothing = plan_flatten_all(state_with({}, {working("8", "AAPL", "FILLED")}), true);
  EXPECT_EQ(outcome(nothing), "refused: flatten_all: nothing to flatten");
  EXPECT_TRUE(nothing.always_confirm);
  // On DXtrade a position without a code cannot be closed, and this refuses the whole flatten.
  EXPECT_EQ(outcome(plan_flatten_all(state_with({position("AAPL", 10, "")}, {}), true)),
            "refused: flatten_all: AAPL: the position has no position code to close");
}

}  // namespace
}  // namespace lodestar::tui
