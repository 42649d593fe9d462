// Reducing orders on DXtrade name the position they reduce (positionEffect
// "CLOSING" and its code): on a hedging account an "OPENING" leg would open an
// opposite position instead. IBKR orders carry neither.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trading/actions.hpp"

namespace lodestar::tui {
namespace {

// An AAPL position in account 1001 that always carries a position code.
Position position(double quantity, std::string code) {
  Position p;
  p.symbol = "AAPL";
  p.quantity = quantity;
  p.account_id = "1001";
  p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

AppState state_with(std::vector<Position> positions) {
  AppState state;
  Account account;
  account.id = "1001";
  account.paper_money = true;
  state.current_account = account;
  state.accounts = {account};
  state.positions = std::move(positions);
  return state;
}

// Each order as "SIDE QTY TYPE [effect code]".
std::string legs(const Plan& plan) {
  // Requests other than PlaceOrder are described as they are. A PlaceOrder gets the bracketed
  // effect and code only when position_effect is set.
  if (plan.refused()) return "refused: " + plan.refusal;
  std::string out;
  for (const Request& r : plan.requests) {
    if (!out.empty()) out += "; ";
    const auto* o = std::get_if<PlaceOrder>(&r);
    if (o == nullptr) {
      out += describe(r);
      continue;
    }
    out += describe(r);
    if (o->position_effect) out += " [" + *o->position_effect + " " + *o->position_code + "]";
  }
  return out;
}

// Worked values: half of a 100 long is SELL 50. Half of a -50 short is BUY 25 with a 0.02 offset
// on the 150.26 ask, giving 150.28. With longs of 30 and 100, half of 130 is 65, placed against
// the larger position A so it never exceeds what that position holds. A priced close with a 0
// offset sells the long at the bid 150.24 and buys the short back at the ask 150.26.
TEST(ReducingOrders, CarryClosingAndThePositionCodeOnDxtradeOnly) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = 150.24;
  q.ask = 150.26;
  const struct {
    const char* what;
    std::vector<Position> positions;
    Action action;
    std::optional<double> offset;
    bool dxtrade;
    const char* expected;
  } cases[] = {
      {"close_half long",
       {position(100, "AAPL-LONG-1")},
       Action::CloseHalf,
       {},
       true,
       "SELL 50 AAPL MARKET DAY [CLOSING AAPL-LONG-1]"},
      {"close_half short, priced",
       {position(-50, "AAPL-SHORT-1")},
       Action::CloseHalf,
       0.02,
       true,
       "BUY 25 AAPL LIMIT 150.28 DAY [CLOSING AAPL-SHORT-1]"},
      {"close_half of two longs: the larger, never more than it holds",
       {position(30, "AAPL-B"), position(100, "AAPL-A")},
       Action::CloseHalf,
       {},
       true,
       "SELL 65 AAPL MARKET DAY [CLOSING AAPL-A]"},
      {"priced close: one order per position",
       {position(100, "AAPL-A"), position(-30, "AAPL-B")},
       Action::ClosePosition,
       0.0,
       true,
       "SELL 100 AAPL LIMIT 150.24 DAY [CLOSING AAPL-A]; "
       "BUY 30 AAPL LIMIT 150.26 DAY [CLOSING AAPL-B]"},
      {"IBKR: a plain reducing order",
       {position(100, "AAPL-LONG-1")},
       Action::CloseHalf,
       {},
       false,
       "SELL 50 AAPL MARKET DAY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AppState state = state_with(c.positions);
    // The last PlanInput field decides DXtrade behaviour. When it is false, no leg carries an
    // effect or a code.
    const PlanInput in{state, "AAPL", &q, Increments{}, c.dxtrade};
    EXPECT_EQ(legs(plan_action(in, c.action, std::nullopt, c.offset)), c.expected);
  }
}

TEST(ReducingOrders, TheBrokerRecordCarriesTheLegFields) {
  // Positional fields: account, symbol, side, quantity, type, limit price and time in force, then
  // a trailing 2 that the comparison below never reads.
  PlaceOrder o{"1001", "AAPL", "SELL", 50, "STOP_LIMIT", 149.5, "GTC", 2};
  o.stop_price = 149.6;
  o.position_effect = "CLOSING";
  o.position_code = "AAPL-LONG-1";
  EXPECT_EQ(new_order_of(o), (NewOrder{.symbol = "AAPL",
                                       .side = "SELL",
                                       .quantity = 50,
                                       .order_type = "STOP_LIMIT",
                                       .limit_price = 149.5,
                                       .stop_price = 149.6,
                                       .time_in_force = "GTC",
                                       .position_effect = "CLOSING",
                                       .position_code = "AAPL-LONG-1"}));
}

}  // namespace
}  // namespace lodestar::tui
