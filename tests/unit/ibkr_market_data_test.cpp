// IBKR market data without a session: the depth book kept from TWS's row
// changes, the pace of our messages, and the subscription sets with their
// limits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lodestar/ibkr/market_data.hpp"

namespace lodestar::ibkr {
namespace {

using Row = DepthBook::Row;
constexpr int kAsk = 0, kBid = 1;
constexpr int kInsert = 0, kUpdate = 1, kDelete = 2;

std::vector<double> prices(const std::vector<Row>& rows) {
  std::vector<double> out;
  for (const Row& r : rows) out.push_back(r.price);
  return out;
}

TEST(IbkrDepthBook, RowsShiftOnInsertAndDeleteAtTopMiddleAndEnd) {
  DepthBook book(5);
  struct Step {
    int position, operation;
    double price;
    std::vector<double> bids;  // after the step
    bool changed = true;
  };
  const Step steps[] = {
      {0, kInsert, 10.0, {10.0}},
      {0, kInsert, 10.2, {10.2, 10.0}},               // top: the old best moves down
      {2, kInsert, 9.8, {10.2, 10.0, 9.8}},           // end
      {1, kInsert, 10.1, {10.2, 10.1, 10.0, 9.8}},    // middle
      {1, kUpdate, 10.15, {10.2, 10.15, 10.0, 9.8}},  // replace in place
      {2, kDelete, 0, {10.2, 10.15, 9.8}},            // middle: later rows move up
      {0, kDelete, 0, {10.15, 9.8}},                  // top
      {1, kDelete, 0, {10.15}},                       // end
      {3, kDelete, 0, {10.15}, false},                // past the end: ignored
      {4, kUpdate, 9.5, {10.15, 9.5}},                // update past the end appends
      {0, 7, 1.0, {10.15, 9.5}, false},               // unknown operation
  };
  for (const Step& s : steps) {
    EXPECT_EQ(book.apply(s.position, s.operation, kBid, s.price, 100, ""), s.changed)
        << s.position << "/" << s.operation;
    EXPECT_EQ(prices(book.bids()), s.bids) << s.position << "/" << s.operation;
  }
  EXPECT_TRUE(book.asks().empty());
  EXPECT_FALSE(book.apply(0, kInsert, 2, 1.0, 1, ""));  // side neither ask nor bid
  EXPECT_FALSE(book.apply(-1, kInsert, kAsk, 1.0, 1, ""));
}

TEST(IbkrDepthBook, ReferenceSequencesAndReset) {
  // The smart-depth capture: the same book whatever the insert semantics.
  DepthBook smart(5);
  smart.apply(0, kInsert, kBid, 235.84, 300, "OVERNIGHT");
  smart.apply(0, kInsert, kAsk, 236.09, 200, "OVERNIGHT");
  smart.apply(1, kInsert, kBid, 235.84, 300, "OVERNIGHT");
  smart.apply(0, kUpdate, kBid, 235.84, 100, "IBEOS");
  smart.apply(1, kInsert, kAsk, 236.26, 100, "IBEOS");
  smart.apply(1, kUpdate, kBid, 235.84, 200, "OVERNIGHT");
  smart.apply(0, kUpdate, kBid, 235.84, 200, "OVERNIGHT");
  smart.apply(1, kUpdate, kBid, 235.82, 100, "IBEOS");
  EXPECT_EQ(smart.bids(), (std::vector<Row>{{235.84, 200, "OVERNIGHT"}, {235.82, 100, "IBEOS"}}));
  EXPECT_EQ(smart.asks(), (std::vector<Row>{{236.09, 200, "OVERNIGHT"}, {236.26, 100, "IBEOS"}}));

  const auto e = smart.to_event("AAPL");
  EXPECT_EQ(e.symbol, "AAPL");
  ASSERT_EQ(e.bids.size(), 2u);
  EXPECT_EQ(e.bids[0], (DepthLevel{235.84, 200, {{"OVERNIGHT", 200}}}));
  EXPECT_EQ(e.asks[1], (DepthLevel{236.26, 100, {{"IBEOS", 100}}}));

  // The direct rows, where shifting matters.
  DepthBook direct(5);
  direct.apply(0, kInsert, kBid, 187.25, 300, "");
  direct.apply(0, kInsert, kBid, 187.26, 100, "");
  EXPECT_EQ(direct.bids(), (std::vector<Row>{{187.26, 100, ""}, {187.25, 300, ""}}));
  direct.apply(1, kUpdate, kBid, 187.25, 500, "");
  EXPECT_EQ(direct.bids(), (std::vector<Row>{{187.26, 100, ""}, {187.25, 500, ""}}));
  direct.apply(1, kDelete, kBid, 187.25, 500, "");
  EXPECT_EQ(direct.bids(), (std::vector<Row>{{187.26, 100, ""}}));
  direct.apply(0, kInsert, kAsk, 187.27, 200.4, "NITE");
  const auto levels = direct.to_event("AAPL");
  EXPECT_EQ(levels.bids[0], (DepthLevel{187.26, 100, {}}));  // no market maker, no venue
  EXPECT_EQ(levels.asks[0], (DepthLevel{187.27, 200, {{"NITE", 200}}}));

  direct.clear();  // 317: the book starts again empty
  EXPECT_TRUE(direct.bids().empty());
  EXPECT_TRUE(direct.asks().empty());
}

TEST(IbkrDepthBook, EachSideHoldsAtMostItsRows) {
  DepthBook book(2);
  book.apply(0, kInsert, kAsk, 3, 1, "");
  book.apply(0, kInsert, kAsk, 2, 1, "");
  book.apply(0, kInsert, kAsk, 1, 1, "");  // the worst row falls off
  EXPECT_EQ(prices(book.asks()), (std::vector<double>{1, 2}));
  EXPECT_FALSE(book.apply(2, kInsert, kAsk, 9, 1, ""));
  EXPECT_FALSE(book.apply(5, kUpdate, kAsk, 9, 1, ""));
  EXPECT_EQ(prices(book.asks()), (std::vector<double>{1, 2}));
}

TEST(IbkrMarketDataPace, AtMostTheRateInAnyOneSecond) {
  using namespace std::chrono_literals;
  RateLimiter pace(3);
  const auto t0 = RateLimiter::Clock::time_point{} + 100s;
  EXPECT_TRUE(pace.try_take(t0));
  EXPECT_TRUE(pace.try_take(t0 + 100ms));
  EXPECT_TRUE(pace.try_take(t0 + 200ms));
  EXPECT_FALSE(pace.try_take(t0 + 900ms));
  EXPECT_TRUE(pace.try_take(t0 + 1000ms));  // the first has left the window
  EXPECT_FALSE(pace.try_take(t0 + 1050ms));
  EXPECT_TRUE(pace.try_take(t0 + 1200ms));
}

TEST(IbkrMarketDataWanted, SetsAndTheirLimits) {
  MarketDataLimits limits;
  limits.max_depth = 2;
  limits.max_prints = 1;
  MarketDataWanted wanted(limits);
  wanted.set_quotes({"AAPL", "MSFT", "AAPL"});
  wanted.set_quotes({"MSFT", "TSLA"});  // exactly this set
  EXPECT_EQ(wanted.snapshot().quotes, (std::set<std::string>{"MSFT", "TSLA"}));

  ASSERT_TRUE(wanted.change_depth({"AAPL", "MSFT"}, {}));
  auto over = wanted.change_depth({"TSLA"}, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().payload(), "IBKR allows at most 2 market depth subscriptions at a time");
  EXPECT_EQ(wanted.snapshot().depth, (std::set<std::string>{"AAPL", "MSFT"}));  // unchanged
  ASSERT_TRUE(wanted.change_depth({"TSLA"}, {"AAPL"}));  // a swap stays within the limit
  EXPECT_EQ(wanted.snapshot().depth, (std::set<std::string>{"MSFT", "TSLA"}));

  ASSERT_TRUE(wanted.change_prints({"AAPL"}, {}));
  EXPECT_EQ(wanted.change_prints({"MSFT"}, {}).error().payload(),
            "IBKR allows at most 1 time and sales subscriptions at a time");
  ASSERT_TRUE(wanted.change_prints({}, {"AAPL", "NOPE"}));
  EXPECT_TRUE(wanted.snapshot().prints.empty());
}

}  // namespace
}  // namespace lodestar::ibkr
