// Moving a working order: the new prices (limit and stop, buy and sell, 0.01
// and 0.05), IBKR's modify in place, DXtrade's cancel then replacement, and
// the replacement released only by the reported cancel, never twice, never
// after a fill.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trading/order_move.hpp"

namespace lodestar::tui {
namespace {

// One account, "1001", is both the current account and the only account, matching the account that
// working() puts on every order.
AppState paper() {
  AppState state;
  Account account;
  account.id = "1001";
  state.current_account = account;
  state.accounts = {account};
  return state;
}

// Builds a WORKING GTC order for 100 AAPL with nothing filled. order_id and order_chain_id both
// take the id, so a case has to clear both to lose the id.
Order working(std::string type, std::string side, std::optional<double> limit,
              std::optional<double> stop, std::string id = "9100") {
  Order o;
  o.account = "1001";
  o.order_id = id;
  o.order_chain_id = id;
  o.instrument = "AAPL";
  o.side = std::move(side);
  o.order_type = std::move(type);
  o.status = "WORKING";
  o.quantity = 100;
  o.remaining_quantity = 100;
  o.filled_quantity = 0;
  o.limit_price = limit;
  o.stop_price = stop;
  o.time_in_force = "GTC";
  return o;
}

// Turns a plan into one comparable string: the refusal text if refused, otherwise the request to
// send now, followed by " -> " and the held replacement when the plan has one.
std::string outcome(const MovePlan& plan) {
  if (plan.refused()) return plan.refusal;
  std::string out = describe(*plan.now);
  if (plan.replacement) out += " -> " + describe(Request{*plan.replacement});
  return out;
}

// Each case moves one step of c.step in its direction and snaps to the step's grid. For example,
// 150.25 + 0.01 = 150.26, and 150.27 moved down on the 0.05 grid lands on 150.25, the grid point
// below, not 150.22. A STOP order comes back as STOP_MARKET, and a stop-limit moves both prices by
// the same step.
TEST(OrderMove, PricesMoveOneIncrementOnTheGrid) {
  const struct {
    const char* what;
    Order order;
    int direction;
    double step;
    const char* ibkr;
  } cases[] = {
      {"buy limit up", working("LIMIT", "BUY", 150.25, {}), +1, 0.01,
       "MODIFY order 9100 (BUY 100 AAPL LIMIT 150.26 GTC)"},
      {"sell limit down", working("LIMIT", "SELL", 150.25, {}), -1, 0.01,
       "MODIFY order 9100 (SELL 100 AAPL LIMIT 150.24 GTC)"},
      {"0.05 up", working("LIMIT", "BUY", 150.25, {}), +1, 0.05,
       "MODIFY order 9100 (BUY 100 AAPL LIMIT 150.30 GTC)"},
      {"0.05 down from off the grid", working("LIMIT", "BUY", 150.27, {}), -1, 0.05,
       "MODIFY order 9100 (BUY 100 AAPL LIMIT 150.25 GTC)"},
      {"sell stop up", working("STOP", "SELL", {}, 148.00), +1, 0.01,
       "MODIFY order 9100 (SELL 100 AAPL STOP_MARKET stop 148.01 GTC)"},
      {"buy stop down", working("STOP_MARKET", "BUY", {}, 152.00), -1, 0.05,
       "MODIFY order 9100 (BUY 100 AAPL STOP_MARKET stop 151.95 GTC)"},
      {"stop-limit: both prices", working("STOP_LIMIT", "SELL", 147.90, 148.00), -1, 0.01,
       "MODIFY order 9100 (SELL 100 AAPL STOP_LIMIT 147.89 stop 147.99 GTC)"},
  };
  const AppState state = paper();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The final true asks for an in-place modify, so each plan is a single MODIFY of order 9100
    // with no replacement.
    EXPECT_EQ(outcome(plan_move(state, c.order, c.direction, Increments{c.step, 1}, true)), c.ibkr);
  }
}

// Passing false (no in-place modify) gives a cancel of the original order, described with its full
// 100, plus a new order. The new order is for the remaining 60 only, at 150.25 moved up one
// default step to 150.26.
TEST(OrderMove, DxtradeCancelsFirstAndHoldsTheReplacement) {
  const AppState state = paper();
  Order o = working("LIMIT", "BUY", 150.25, {});
  o.remaining_quantity = 60;  // partly filled before: the rest is replaced
  const MovePlan plan = plan_move(state, o, +1, Increments{}, false);
  EXPECT_EQ(outcome(plan),
            "CANCEL order 9100 (AAPL BUY 100 LIMIT 150.25 GTC) -> BUY 60 AAPL LIMIT 150.26 GTC");
}

// Every refusal is checked on both paths, so the reasons do not depend on whether the broker
// modifies or replaces. In the last case, 0.01 moved down one default step reaches 0, which is
// refused.
TEST(OrderMove, Refusals) {
  const AppState state = paper();
  Order filled = working("LIMIT", "BUY", 150.25, {});
  filled.status = "FILLED";
  Order no_id = working("LIMIT", "BUY", 150.25, {});
  no_id.order_id.reset();
  no_id.order_chain_id.reset();
  const struct {
    Order order;
    int direction;
    const char* refusal;
  } cases[] = {
      {working("MARKET", "BUY", {}, {}), +1, "move AAPL: a MARKET order has no price"},
      {filled, +1, "move AAPL: the order is not working"},
      {no_id, +1, "move AAPL: the order has no id"},
      {working("LIMIT", "BUY", {}, {}), +1, "move AAPL: the order has no price to move"},
      {working("LIMIT", "BUY", 0.01, {}), -1, "move AAPL: price 0 or below"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    for (bool in_place : {true, false}) {
      EXPECT_EQ(outcome(plan_move(state, c.order, c.direction, Increments{}, in_place)), c.refusal);
    }
  }
}

// An order as a later snapshot reports it. final_status is true for any status other than WORKING,
// so CANCELLED, FILLED and REJECTED all count as final.
Order reported(std::string status, double filled, std::string id = "9100") {
  Order o = working("LIMIT", "BUY", 150.25, {}, std::move(id));
  o.status = std::move(status);
  o.filled_quantity = filled;
  o.final_status = o.status != "WORKING";
  return o;
}

// The held new order from the cancel-and-replace path: BUY 100 AAPL LIMIT at 150.25 + 0.01 =
// 150.26 GTC.
PlaceOrder replacement() {
  const MovePlan plan = plan_move(paper(), working("LIMIT", "BUY", 150.25, {}), +1, {}, false);
  return *plan.replacement;
}

// Expected sequence: start holds the replacement under order id 9100, and replacing() stays true
// until the move resolves. A snapshot where 9100 is still working, or where a different id is
// cancelled, releases nothing. Only 9100's own cancel report releases the replacement, and it does
// so once.
TEST(PendingMoves, TheReportedCancelReleasesTheReplacementOnce) {
  PendingMoves moves;
  moves.start("9100", replacement(), 0);
  EXPECT_TRUE(moves.replacing("9100"));
  // Still working (the cancel is not reported yet), or another order's news.
  auto step = moves.on_orders({reported("WORKING", 0), reported("CANCELLED", 0, "9101")});
  EXPECT_TRUE(step.send.empty());
  EXPECT_TRUE(moves.replacing("9100"));
  // A second move while waiting moves the replacement, not the order again.
  EXPECT_TRUE(moves.bump("9100", +1, 0.01));

  // 9100 reported CANCELLED with nothing filled: this releases the held order, now at its bumped
  // price.
  step = moves.on_orders({reported("CANCELLED", 0)});
  ASSERT_EQ(step.send.size(), 1u);
  EXPECT_EQ(describe(Request{step.send[0]}), "BUY 100 AAPL LIMIT 150.27 GTC");
  EXPECT_FALSE(moves.replacing("9100"));
  // The same report again (the next snapshot) sends nothing more.
  EXPECT_TRUE(moves.on_orders({reported("CANCELLED", 0)}).send.empty());
}

// When a final report shows any fill, or a status other than CANCELLED, the move is dropped and a
// message says why. A partial fill followed by a cancel sends nothing either, so the rest is not
// placed again.
TEST(PendingMoves, AFillMeanwhileSendsNothingAndSaysSo) {
  const struct {
    Order report;
    const char* message;
  } cases[] = {
      {reported("FILLED", 100),
       "move of order 9100 (AAPL): filled before it could be moved; no replacement sent"},
      // Partly filled, then the cancel: the part is not placed again.
      {reported("CANCELLED", 40),
       "move of order 9100 (AAPL): 40 filled before it could be moved; no replacement sent"},
      {reported("REJECTED", 0), "move of order 9100 (AAPL): order REJECTED; no replacement sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh PendingMoves for each case, so no case inherits another case's pending move.
    PendingMoves moves;
    moves.start("9100", replacement(), 0);
    const auto step = moves.on_orders({c.report});
    EXPECT_TRUE(step.send.empty());
    EXPECT_EQ(step.messages, std::vector<std::string>{c.message});
    EXPECT_FALSE(moves.replacing("9100"));
  }
  PendingMoves failed;
  failed.start("9100", replacement(), 0);
  // cancel_failed returns the message and drops the move, so the CANCELLED report that arrives
  // later no longer finds anything to release.
  EXPECT_EQ(failed.cancel_failed("9100", "HTTP 404"),
            "move of order 9100: the cancel failed (HTTP 404); nothing replaced");
  EXPECT_TRUE(failed.on_orders({reported("CANCELLED", 0)}).send.empty());
}

}  // namespace
}  // namespace lodestar::tui
