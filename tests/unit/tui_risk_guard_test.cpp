/*
 * Table-driven checks of check_order, the risk guard that accepts or refuses a request before it
 * is sent, plus two helpers it depends on. Each Row builds a RiskInput from a request, the
 * symbol's exposure, a quote, the settings, the day P/L, an optional lockout, the clock and
 * recently sent orders. The verdict's refusal text must match exactly, and an empty string means
 * the order passes. Row defaults give a 99.90 bid and 100.00 ask, a day P/L of -100 and every
 * limit on, so each row overrides only what it tests. exposure_of and RecentOrders are tested on
 * their own.
 */
#include "trading/risk_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lodestar::tui {
namespace {

// 2026-12-14 00:00 in New York (EST) and 2026-07-02 00:00 (EDT), as UTC epoch ms.
constexpr std::int64_t kWinterMidnight = 1797224400000;
constexpr std::int64_t kSummerMidnight = 1782964800000;
// One hour before the winter midnight, so a lockout dated new_york_day(kNow) is still in force for
// every row that keeps the default clock.
constexpr std::int64_t kNow = kWinterMidnight - 3'600'000;  // 23:00 on the 13th

// A STOP_MARKET order with no limit price and no time in force set.
PlaceOrder stop(const char* side, double quantity, double stop_price) {
  PlaceOrder o;
  o.account = "1001";
  o.symbol = "AAPL";
  o.side = side;
  o.quantity = quantity;
  o.order_type = "STOP_MARKET";
  o.stop_price = stop_price;
  return o;
}

// Becomes LIMIT when a limit price is given, and MARKET otherwise.
PlaceOrder order(const char* side, double quantity, std::optional<double> limit = {}) {
  PlaceOrder o;
  o.account = "1001";
  o.symbol = "AAPL";
  o.side = side;
  o.quantity = quantity;
  o.order_type = limit ? "LIMIT" : "MARKET";
  o.limit_price = limit;
  return o;
}

// These limits make 500 shares at 100.00 land exactly on the 50 000 value limit, so the rows can
// test at, under and over each limit.
RiskSettings every_limit() {
  RiskSettings s;
  s.max_order_quantity = 500;
  s.max_order_value = 50'000;
  s.max_position = 1'000;
  s.max_open_orders = 3;
  s.daily_loss_limit = 500;
  return s;  // price band 5 % and duplicate window 1 000 ms by default
}

struct Row {
  const char* name;
  Request request;
  Exposure exposure = {};
  // The third price in the default quote is never used by any row shown here, so the bid (99.90)
  // and the ask (100.00) decide every result.
  std::optional<PriceQuote> quote = PriceQuote{"AAPL", 99.90, 100.00, 99.95, {}, {}};
  std::optional<double> day_pl = -100;
  std::optional<Lockout> lock = {};
  std::int64_t now_ms = kNow;
  std::vector<SentOrder> recent = {};
  std::string refusal = "";  // empty: the order passes
  RiskSettings settings = every_limit();
};

// The lockout message prints the P/L and limit stored here, not the row's day_pl. That is why "P/L
// recovered since" still shows -512.30.
const Lockout kLockedToday{new_york_day(kNow), -512.30, 500};

TEST(RiskGuard, EveryRuleAtUnderAndOverItsLimit) {
  const PriceQuote dear{"AAPL", 100.02, 100.04, 100.03, {}, {}};
  // Sent 1 000 ms before kNow. Rows move now_ms to set its age: kNow - 1 makes it 999 ms old.
  const SentOrder sent{"AAPL", "BUY", 10, "LIMIT", 100.00, {}, kNow - 1'000};
  // Worked values: 500 × 100.01 = 50 005. A market buy is valued at the ask, 500 × 100.04 = 50
  // 020, and a market sell at the bid, 500 × 100.02 = 50 010. A stop buy is valued at its stop,
  // 490 × 102.10 = 50 029. For position, 600 + 401 = 1 001, and 3 working orders + 1 = 4. For the
  // band, a sell at 94.00 is (99.90 - 94.00) / 99.90 = 5.91 %, while 94.91 is about 4.995 % and
  // passes. A duplicate 1 000 ms old passes, so the window excludes its end. A day P/L exactly at
  // -500 is refused. A flip from 300 long to 100 short is not an exit, so the lockout refuses it.
  const std::vector<Row> rows = {
      // max_order_quantity (value and band stay inside)
      {.name = "quantity at the limit", .request = order("BUY", 500, 100.00)},
      {.name = "quantity just under", .request = order("SELL", 499, 99.90)},
      {.name = "quantity just over",
       .request = order("BUY", 501, 99.00),
       .refusal = "max_order_quantity: 501 > 500"},
      // max_order_value: limit price, or the far side for a market order
      {.name = "value at the limit", .request = order("BUY", 500, 100.00)},
      {.name = "value just over",
       .request = order("SELL", 500, 100.01),
       .refusal = "max_order_value: 50 005.00 > 50 000.00"},
      {.name = "market buy at the ask", .request = order("BUY", 500)},
      {.name = "market buy at a dearer ask",
       .request = order("BUY", 500),
       .quote = dear,
       .refusal = "max_order_value: 50 020.00 > 50 000.00"},
      {.name = "market sell at the bid",
       .request = order("SELL", 500),
       .quote = dear,
       .refusal = "max_order_value: 50 010.00 > 50 000.00"},
      {.name = "market buy, no quote",
       .request = order("BUY", 1),
       .quote = std::nullopt,
       .refusal = "max_order_value: no ask to value a market order"},
      {.name = "market sell, quote without a bid",
       .request = order("SELL", 1),
       .quote = PriceQuote{"AAPL", {}, 100.00, {}, {}, {}},
       .refusal = "max_order_value: no bid to value a market order"},
      {.name = "market order, no quote, no rule needs one",
       .request = order("BUY", 1),
       .quote = std::nullopt,
       .settings = RiskSettings{}},
      // max_position, either way
      {.name = "long to the limit", .request = order("BUY", 400, 100.00), .exposure = {600, 0}},
      {.name = "long past the limit",
       .request = order("BUY", 401, 100.00),
       .exposure = {600, 0},
       .refusal = "max_position: 1 001 > 1 000"},
      {.name = "short past the limit",
       .request = order("SELL", 401, 99.90),
       .exposure = {-600, 0},
       .refusal = "max_position: 1 001 > 1 000"},
      {.name = "a flip is not an exit",
       .request = order("SELL", 400, 99.90),
       .exposure = {300, 0},
       .lock = kLockedToday,
       .refusal = "daily_loss_limit: locked, day P/L -512.30 (limit 500)"},
      // max_open_orders: the (N+1)th working order of the symbol
      {.name = "third working order", .request = order("BUY", 1, 100.00), .exposure = {0, 2}},
      {.name = "fourth working order",
       .request = order("BUY", 1, 100.00),
       .exposure = {0, 3},
       .refusal = "max_open_orders: 4 > 3"},
      // price_band_percent from the inside: the ask for a buy, the bid for a sell
      {.name = "buy 5 % over the ask", .request = order("BUY", 10, 105.00)},
      {.name = "buy just past 5 %",
       .request = order("BUY", 10, 105.01),
       .refusal = "price_band_percent: 5.01% > 5.00% (105.01 against the ask 100.00)"},
      {.name = "buy far under the ask",
       .request = order("BUY", 10, 94.00),
       .refusal = "price_band_percent: 6.00% > 5.00% (94.00 against the ask 100.00)"},
      {.name = "sell just inside 5 %", .request = order("SELL", 10, 94.91)},
      {.name = "sell past 5 %",
       .request = order("SELL", 10, 94.00),
       .refusal = "price_band_percent: 5.91% > 5.00% (94.00 against the bid 99.90)"},
      {.name = "stop sell 5 % under the bid", .request = stop("SELL", 10, 94.91)},
      {.name = "stop sell past 5 %",
       .request = stop("SELL", 10, 94.00),
       .refusal = "price_band_percent: 5.91% > 5.00% (94.00 against the bid 99.90)"},
      {.name = "stop buy valued at its stop, not the ask",
       .request = stop("BUY", 490, 102.10),
       .refusal = "max_order_value: 50 029.00 > 50 000.00"},
      {.name = "limit, no quote",
       .request = order("BUY", 10, 100.00),
       .quote = std::nullopt,
       .refusal = "price_band_percent: no ask to measure 100.00 against"},
      // duplicate_window_ms: same symbol, side, quantity, type and price
      {.name = "same order 999 ms later",
       .request = order("BUY", 10, 100.00),
       .now_ms = kNow - 1,
       .recent = {sent},
       .refusal = "duplicate_window_ms: the same order went out 999 ms ago (window 1 000)"},
      {.name = "same order 1 000 ms later", .request = order("BUY", 10, 100.00), .recent = {sent}},
      {.name = "another price",
       .request = order("BUY", 10, 100.01),
       .now_ms = kNow - 990,
       .recent = {sent}},
      {.name = "another side",
       .request = order("SELL", 10, 100.00),
       .now_ms = kNow - 990,
       .recent = {sent}},
      {.name = "window 0 is off",
       .request = order("BUY", 10, 100.00),
       .now_ms = kNow - 990,
       .recent = {sent},
       .settings = RiskSettings{.duplicate_window_ms = 0}},
      // daily_loss_limit: the day P/L itself, or a lock-out of this New York day
      {.name = "day P/L just above minus the limit",
       .request = order("BUY", 1, 100.00),
       .day_pl = -499.99},
      {.name = "day P/L at minus the limit",
       .request = order("BUY", 1, 100.00),
       .day_pl = -500,
       .refusal = "daily_loss_limit: locked, day P/L -500.00 (limit 500)"},
      {.name = "day P/L unknown", .request = order("BUY", 1, 100.00), .day_pl = std::nullopt},
      {.name = "locked, P/L recovered since",
       .request = order("BUY", 1, 100.00),
       .day_pl = 10.0,
       .lock = kLockedToday,
       .refusal = "daily_loss_limit: locked, day P/L -512.30 (limit 500)"},
      {.name = "lock, last ms before New York midnight",
       .request = order("BUY", 1, 100.00),
       .lock = kLockedToday,
       .now_ms = kWinterMidnight - 1,
       .refusal = "daily_loss_limit: locked, day P/L -512.30 (limit 500)"},
      {.name = "lock, New York midnight",
       .request = order("BUY", 1, 100.00),
       .lock = kLockedToday,
       .now_ms = kWinterMidnight},
      {.name = "lock in summer time, 23:59:59 in New York",
       .request = order("BUY", 1, 100.00),
       .lock = Lockout{new_york_day(kSummerMidnight - 1), -600, 500},
       .now_ms = kSummerMidnight - 1'000,
       .refusal = "daily_loss_limit: locked, day P/L -600.00 (limit 500)"},
      {.name = "lock in summer time, next day",
       .request = order("BUY", 1, 100.00),
       .lock = Lockout{new_york_day(kSummerMidnight - 1), -600, 500},
       .now_ms = kSummerMidnight},
      // exits and cancels pass every rule, even locked with no quote
      {.name = "exit: sell a whole long, locked, every rule broken",
       .request = order("SELL", 800),
       .exposure = {800, 5},
       .quote = std::nullopt,
       .day_pl = -900,
       .lock = kLockedToday,
       .now_ms = kNow - 1,
       .recent = {{"AAPL", "SELL", 800, "MARKET", {}, {}, kNow - 2}}},
      {.name = "exit: buy back part of a short at a far limit",
       .request = order("BUY", 600, 150.00),
       .exposure = {-800, 5},
       .lock = kLockedToday},
      {.name = "platform close",
       .request = ClosePosition{"1001", "AAPL", "AAPL-1", "SELL", 800},
       .exposure = {800, 5},
       .quote = std::nullopt,
       .lock = kLockedToday},
      {.name = "cancel",
       .request = CancelOrder{"1001", "812", "AAPL", "BUY", 800, "LIMIT", 500.0, "DAY"},
       .exposure = {0, 9},
       .quote = std::nullopt,
       .lock = kLockedToday},
  };
  // The quote and lock pointers point into the row, which the range loop holds by reference for
  // the whole check. Absent values become nullptr.
  for (const Row& row : rows) {
    const RiskInput input{.request = row.request,
                          .exposure = row.exposure,
                          .quote = row.quote ? &*row.quote : nullptr,
                          .settings = row.settings,
                          .day_pl = row.day_pl,
                          .lock = row.lock ? &*row.lock : nullptr,
                          .now_ms = row.now_ms,
                          .recent = row.recent};
    const RiskVerdict verdict = check_order(input);
    EXPECT_EQ(refusal_text(verdict), row.refusal) << row.name;
    // passed() must agree with the text: a verdict passes exactly when its refusal text is empty.
    EXPECT_EQ(verdict.passed(), row.refusal.empty()) << row.name;
  }
}

TEST(RiskGuard, ExposureCountsTheCurrentAccountsPositionsAndWorkingOrders) {
  AppState state;
  state.current_account.emplace();
  state.current_account->id = "1001";
  auto position = [](const char* account, const char* symbol, double qty) {
    Position p;
    p.account_id = account;
    p.symbol = symbol;
    p.quantity = qty;
    return p;
  };
  auto working = [](const char* account, const char* symbol, const char* status) {
    Order o;
    o.account = account;
    o.instrument = symbol;
    o.status = status;
    return o;
  };
  state.positions = {position("1001", "AAPL", 100), position("1001", "AAPL", -30),
                     position("2002", "AAPL", 500), position("1001", "MSFT", 7)};
  state.orders = {working("1001", "AAPL", "WORKING"), working("1001", "AAPL", "FILLED"),
                  working("2002", "AAPL", "WORKING"), working("1001", "AAPL", "PARTIALLY_FILLED")};
  // Only account 1001 counts. The position is 100 - 30 = 70, leaving out 2002's 500 and the MSFT
  // position. Working orders are 2: WORKING and PARTIALLY_FILLED count, while FILLED and the other
  // account's order do not.
  const Exposure e = exposure_of(state, "AAPL");
  EXPECT_EQ(e.position, 70);
  EXPECT_EQ(e.working_orders, 2);
}

TEST(RiskGuard, RecentOrdersForgetWhatIsOlderThanTheirKeep) {
  RecentOrders recent(1'000);
  recent.record(order("BUY", 1, 100.0), 0);
  recent.record(order("BUY", 2, 100.0), 500);
  // With a keep of 1 000 ms, the order recorded at 500 is 700 ms old here and stays, while the one
  // at 0 is dropped.
  recent.record(order("BUY", 3, 100.0), 1'200);  // the first is now 1 200 ms old
  ASSERT_EQ(recent.orders().size(), 2u);
  EXPECT_EQ(recent.orders()[0].quantity, 2);
  EXPECT_EQ(recent.orders()[1].at_ms, 1'200);
}

}  // namespace
}  // namespace lodestar::tui
