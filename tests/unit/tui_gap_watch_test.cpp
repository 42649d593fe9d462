// What the screen tells after a reconnection: the orders and fills heard
// before the stream ended against what the next session reads back, once, and
// for a broker that lists executions only once that list is in.
#include <gtest/gtest.h>

#include <chrono>

#include "broker/gap_watch.hpp"
#include "lodestar/core/gap_report.hpp"

using namespace lodestar;
using namespace lodestar::tui;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

Order order(std::string id, std::string status, double filled, std::optional<double> average) {
  Order o;
  o.account = "A1";
  o.order_id = std::move(id);
  o.instrument = "AAPL";
  o.side = "BUY";
  o.quantity = 100;
  o.order_type = "LIMIT";
  o.limit_price = 150.26;
  o.status = std::move(status);
  o.filled_quantity = filled;
  o.average_price = average;
  return o;
}

Fill fill(std::string exec_id, std::string order_id, double price) {
  return Fill{std::move(exec_id), std::move(order_id), "AAPL", "BUY", 100, price};
}

AppState first_state(std::vector<Order> orders) {
  AppState state;
  Account account;
  account.id = "A1";
  state.apply(event::AccountsUpdated{{account}, account});
  state.apply(event::OrdersSnapshot{"A1", std::move(orders)});
  return state;
}

std::string told(const std::optional<event::WhileDisconnected>& gap) {
  return gap ? gap_summary(*gap) : "(nothing)";
}

const Clock::time_point t0 = Clock::time_point{} + 1h;

}  // namespace

// DXtrade lists no executions: the new session's own order list tells the fill
// (its filled quantity grew), at once.
TEST(TuiGapWatch, BrokerWithoutExecutionsIsComparedAtOnce) {
  GapWatch gaps(10s);
  gaps.connected(first_state({order("7", "WORKING", 0, std::nullopt)}), t0);
  EXPECT_EQ(told(gaps.take(t0)), "(nothing)");  // the first session: no gap
  gaps.lost();
  gaps.connected(first_state({order("7", "FILLED", 100, 150.26)}), t0 + 5s);
  EXPECT_EQ(told(gaps.take(t0 + 5s)), "while disconnected: BUY 100 AAPL filled at 150.26");
  EXPECT_EQ(told(gaps.take(t0 + 20s)), "(nothing)");  // told once
}

// IBKR lists the day's executions just after a session starts: the order no
// longer listed is a fill once that list is in, never "no longer working".
TEST(TuiGapWatch, BrokerWithExecutionsWaitsForThem) {
  GapWatch gaps(10s);
  gaps.connected(first_state({order("7", "Submitted", 0, std::nullopt)}), t0);
  gaps.seen(event::FillsUpdated{{fill("e1", "3", 149.00)}});
  gaps.lost();

  gaps.connected(first_state({}), t0 + 60s);
  gaps.seen(event::PositionsSnapshot{"A1", {}});
  EXPECT_EQ(told(gaps.take(t0 + 61s)), "(nothing)");  // the executions are not in yet
  gaps.seen(event::FillsUpdated{{fill("e1", "3", 149.00), fill("e2", "7", 150.26)}});
  EXPECT_EQ(told(gaps.take(t0 + 62s)), "while disconnected: BUY 100 AAPL filled at 150.26");
}

TEST(TuiGapWatch, ExecutionsThatNeverComeAreNotWaitedForForever) {
  GapWatch gaps(10s);
  gaps.connected(first_state({order("7", "Submitted", 0, std::nullopt)}), t0);
  gaps.seen(event::FillsUpdated{{}});
  gaps.lost();
  gaps.connected(first_state({}), t0 + 60s);
  EXPECT_EQ(told(gaps.take(t0 + 69s)), "(nothing)");
  EXPECT_EQ(told(gaps.take(t0 + 70s)),
            "while disconnected: order 7 BUY 100 AAPL no longer working");
}

// Orders heard during the session (not only the first state) count, and a
// cancel made meanwhile is told; an attempt that fails keeps the first picture.
TEST(TuiGapWatch, OrdersHeardDuringTheSessionAndCancelsCount) {
  GapWatch gaps(10s);
  gaps.connected(first_state({}), t0);
  gaps.seen(event::OrdersSnapshot{"A1", {order("9", "WORKING", 0, std::nullopt)}});
  gaps.lost();
  gaps.lost();  // lost again before any new session: the first picture stays
  Order cancelled = order("9", "CANCELLED", 0, std::nullopt);
  gaps.connected(first_state({cancelled}), t0 + 3s);
  EXPECT_EQ(told(gaps.take(t0 + 3s)), "while disconnected: order 9 BUY 100 AAPL cancelled");
}
