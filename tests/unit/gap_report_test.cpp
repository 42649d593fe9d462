// What filled or ended during a gap: the orders and fills known before
// compared with those read again after, and the one-line summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/core/gap_report.hpp"

namespace lodestar {
namespace {

// Every order has quantity 100. Side and symbol default to BUY AAPL, so summaries can name them.
Order order(std::string id, std::string status, double filled = 0,
            std::optional<double> avg = std::nullopt, std::string side = "BUY",
            std::string symbol = "AAPL") {
  Order o;
  o.order_id = std::move(id);
  o.status = std::move(status);
  o.filled_quantity = filled;
  o.average_price = avg;
  o.side = std::move(side);
  o.instrument = std::move(symbol);
  o.quantity = 100;
  return o;
}

TEST(GapReport, WhatHappenedMeanwhile) {
  // seen's execution id e.1 is known before the gap. fresh is a new execution of order 12, and
  // stranger belongs to no known order.
  const Fill seen{"e.1", "9", "AAPL", "BUY", 10, 150.1};
  const Fill fresh{"e.2", "12", "AAPL", "BUY", 100, 150.26};
  const Fill stranger{"e.3", "77", "MSFT", "SELL", 5, 20.5};
  struct Case {
    const char* name;
    GapKnown before;
    GapReread after;
    std::string summary;  // "" when nothing is reported
  };
  // Each case pairs what was known before (orders, and execution ids already seen) with what was
  // read again after. A new fill of an order that then left the list is reported only as the fill.
  // Filled quantity rising from 20 to 100 reports the difference, 80, at the new average price. A
  // REJECTED order is summed up as cancelled. Several items are joined with "; ".
  const Case cases[] = {
      {"nothing changed",
       {{order("9", "WORKING")}, {"e.1"}},
       {{order("9", "WORKING")}, {seen}},
       ""},
      {"a new execution; one already seen is not news",
       {{order("12", "WORKING")}, {"e.1"}},
       {{}, {seen, fresh}},
       "while disconnected: BUY 100 AAPL filled at 150.26"},
      {"an execution of an unknown order is shown",
       {{}, {}},
       {{}, {stranger}},
       "while disconnected: SELL 5 MSFT filled at 20.5"},
      {"filled quantity grew without executions (DXtrade)",
       {{order("12", "WORKING", 20, 150.0)}, {}},
       {{order("12", "FILLED", 100, 150.2)}, {}},
       "while disconnected: BUY 80 AAPL filled at 150.2"},
      {"cancelled",
       {{order("12", "WORKING")}, {}},
       {{order("12", "CANCELLED")}, {}},
       "while disconnected: order 12 BUY 100 AAPL cancelled"},
      {"gone from the list without a fill",
       {{order("12", "PENDING", 0, std::nullopt, "SELL", "MSFT")}, {}},
       {{}, {}},
       "while disconnected: order 12 SELL 100 MSFT no longer working"},
      {"an order final before the gap is no news",
       {{order("12", "FILLED", 100, 150.0)}, {}},
       {{}, {}},
       ""},
      {"a fill and a cancel together",
       {{order("12", "WORKING"), order("13", "WORKING")}, {}},
       {{order("13", "REJECTED")}, {fresh}},
       "while disconnected: BUY 100 AAPL filled at 150.26; order 13 BUY 100 AAPL cancelled"},
  };
  for (const Case& c : cases) {
    auto gap = gap_report(c.before, c.after);
    // No report maps to "", which is how the quiet cases are written.
    EXPECT_EQ(gap ? gap_summary(*gap) : "", c.summary) << c.name;
  }
}

TEST(GapReport, FromTheStatesOfTwoSessions) {
  // gap_report also takes two whole states. before knows order 12 as working and execution e.1;
  // after has e.1 plus the new e.2.
  AppState before;
  before.apply(event::OrdersSnapshot{"", {order("12", "WORKING")}});
  before.apply(event::FillsUpdated{{{"e.1", "9", "AAPL", "BUY", 10, 150.1}}});
  AppState after;
  after.apply(event::FillsUpdated{{{"e.1", "9", "AAPL", "BUY", 10, 150.1}}});
  after.apply(event::FillsUpdated{
      {{"e.2", "12", "AAPL", "BUY", 100, 150.26}, {"e.1", "9", "AAPL", "BUY", 10, 150.1}}});
  EXPECT_EQ(after.fills.size(), 2u);  // an execution listed twice is kept once
  auto gap = gap_report(before, after);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap_summary(*gap), "while disconnected: BUY 100 AAPL filled at 150.26");
  // Comparing a state with itself reports nothing.
  EXPECT_FALSE(gap_report(after, after));
}

}  // namespace
}  // namespace lodestar
