// The order ticket: prefill from the quote, the fields' parsing and errors,
// the wrong-side stop, keys that move between and edit fields, and the order
// it would send.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trading/ticket.hpp"

namespace lodestar::tui {
namespace {

// A quote with only a bid and an ask, nothing else set.
PriceQuote quote(double bid, double ask) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = bid;
  q.ask = ask;
  return q;
}

// Opens with a default quantity of 10 and the given price step. The position, when given, lets the
// ticket decide whether an order only reduces it.
Ticket ticket(double bid, double ask, double price_step = 0.01,
              std::optional<TicketPosition> position = std::nullopt) {
  const PriceQuote q = quote(bid, ask);
  return open_ticket("1001", "AAPL", &q, Increments{price_step, 1}, 10, std::move(position));
}

// Worked values: for a buy at ask 150.263, the limit rounds down to 150.26 and the stop rounds up
// to 150.27. For a sell at bid 150.241, the limit rounds up to 150.25 and the stop rounds down to
// 150.24. On the 0.05 grid, ask 150.27 gives 150.25 and 150.30, and bid 150.22 gives 150.25 and
// 150.20. A price already on the grid, like ask 150.25, is left where it is.
TEST(Ticket, PrefillRoundsInTheTradersFavour) {
  const struct {
    const char* what;
    const char* side;
    double bid, ask, step;
    const char* limit;
    const char* stop;
  } cases[] = {
      {"buy: limit down from the ask, stop up", "BUY", 150.241, 150.263, 0.01, "150.26", "150.27"},
      {"sell: limit up from the bid, stop down", "SELL", 150.241, 150.263, 0.01, "150.25",
       "150.24"},
      {"on the grid stays put", "BUY", 150.20, 150.25, 0.05, "150.25", "150.25"},
      {"0.05 grid", "BUY", 150.20, 150.27, 0.05, "150.25", "150.30"},
      {"0.05 grid sell", "SELL", 150.22, 150.27, 0.05, "150.25", "150.20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ticket t = ticket(c.bid, c.ask, c.step);
    set_side(t, c.side);
    EXPECT_EQ(t.limit_price, c.limit);
    EXPECT_EQ(t.stop_price, c.stop);
    EXPECT_EQ(t.quantity, "10");
  }
  // No quote: nothing to prefill, and the verdict says so at the field.
  Ticket bare = open_ticket("1001", "AAPL", nullptr, Increments{}, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.limit_price, "");
  EXPECT_EQ(bare.quantity, "1");
  EXPECT_EQ(check_ticket(bare).error_of(TicketField::LimitPrice), "required");
}

// Each field is parsed and checked on its own, so both can fail together, as in "x" and "y".
// Exponent notation and a letter O in place of a zero count as not a number. 150.265 is off the
// 0.01 grid, and 1.5 is off the quantity step of 1.
TEST(Ticket, BadFieldsAreRefusedAtTheirFieldAndNothingIsSent) {
  const struct {
    const char* quantity;
    const char* limit;
    std::optional<std::string> quantity_error;
    std::optional<std::string> limit_error;
  } cases[] = {
      {"", "150.26", "required", std::nullopt},
      {"abc", "150.26", "not a number", std::nullopt},
      {"1e3", "150.26", "not a number", std::nullopt},
      {"0", "150.26", "must be above 0", std::nullopt},
      {"-5", "150.26", "must be above 0", std::nullopt},
      {"1.5", "150.26", "not a multiple of 1", std::nullopt},
      {"10", "", std::nullopt, "required"},
      {"10", "15O.26", std::nullopt, "not a number"},
      {"10", "1.2.3", std::nullopt, "not a number"},
      {"10", "0", std::nullopt, "must be above 0"},
      {"10", "150.265", std::nullopt, "not a multiple of 0.01"},
      {"x", "y", "not a number", "not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.quantity) + " @ " + c.limit);
    Ticket t = ticket(150.24, 150.26);
    t.quantity = c.quantity;
    t.limit_price = c.limit;
    const TicketVerdict v = check_ticket(t);
    // Any field error means check_ticket builds no order at all.
    EXPECT_FALSE(v.order.has_value());
    EXPECT_EQ(v.error_of(TicketField::Quantity), c.quantity_error);
    EXPECT_EQ(v.error_of(TicketField::LimitPrice), c.limit_error);
  }
}

// A buy stop must be at least the 150.26 ask: 150.26 itself passes and 150.25 does not. A sell
// stop must be at most the 150.24 bid. The rule applies to STOP_LIMIT as well.
TEST(Ticket, AStopOnTheWrongSideOfTheMarketIsRefused) {
  const struct {
    const char* side;
    const char* type;
    const char* stop;
    std::optional<std::string> error;
  } cases[] = {
      {"BUY", "STOP_MARKET", "150.25", "a buy stop must be at or above the ask 150.26"},
      {"BUY", "STOP_MARKET", "150.26", std::nullopt},
      {"BUY", "STOP_LIMIT", "150.30", std::nullopt},
      {"SELL", "STOP_MARKET", "150.25", "a sell stop must be at or below the bid 150.24"},
      {"SELL", "STOP_LIMIT", "150.24", std::nullopt},
      {"SELL", "STOP_MARKET", "149.00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.type + " " + c.stop);
    Ticket t = ticket(150.24, 150.26);
    set_side(t, c.side);
    t.order_type = c.type;
    t.stop_price = c.stop;
    const TicketVerdict v = check_ticket(t);
    EXPECT_EQ(v.error_of(TicketField::StopPrice), c.error);
    EXPECT_EQ(v.order.has_value(), !c.error.has_value());
  }
}

TEST(Ticket, TheOrderCarriesOnlyThePricesItsTypeUses) {
  Ticket t = ticket(150.24, 150.26);
  t.order_type = "STOP_LIMIT";
  t.time_in_force = "GTC";
  t.stop_price = "150.30";
  t.limit_price = "150.35";
  TicketVerdict v = check_ticket(t);
  ASSERT_TRUE(v.order);
  EXPECT_EQ(describe(Request{*v.order}), "BUY 10 AAPL STOP_LIMIT 150.35 stop 150.30 GTC");

  // The price texts are still filled in, but a MARKET order carries neither price.
  t.order_type = "MARKET";
  t.time_in_force = "IOC";
  v = check_ticket(t);
  ASSERT_TRUE(v.order);
  EXPECT_EQ(v.order->limit_price, std::nullopt);
  EXPECT_EQ(v.order->stop_price, std::nullopt);
  EXPECT_EQ(describe(Request{*v.order}), "BUY 10 AAPL MARKET IOC");
}

// Tab order runs Side, Quantity, Type, then only the price fields the type uses, then TimeInForce,
// and wraps back to Side. The first key typed replaces the prefilled "10", giving "2", then "25",
// and the 'x' is dropped. Cycling the type +1 goes to MARKET and, from MARKET, to STOP_MARKET.
TEST(Ticket, KeysMoveBetweenTheFieldsTheTypeUsesAndEditInPlace) {
  Ticket t = ticket(150.24, 150.26);
  ASSERT_EQ(t.field, TicketField::Side);
  next_field(t);
  EXPECT_EQ(t.field, TicketField::Quantity);
  // Typing replaces the prefilled text, then appends; Backspace deletes.
  type_char(t, '2');
  type_char(t, '5');
  type_char(t, 'x');  // not a character a number has: ignored
  EXPECT_EQ(t.quantity, "25");
  backspace(t);
  EXPECT_EQ(t.quantity, "2");

  next_field(t);
  EXPECT_EQ(t.field, TicketField::Type);
  cycle_choice(t, +1);
  EXPECT_EQ(t.order_type, "MARKET");
  next_field(t);  // MARKET uses neither price
  EXPECT_EQ(t.field, TicketField::TimeInForce);
  cycle_choice(t, -1);
  EXPECT_EQ(t.time_in_force, "IOC");
  previous_field(t);
  EXPECT_EQ(t.field, TicketField::Type);
  cycle_choice(t, +1);
  EXPECT_EQ(t.order_type, "STOP_MARKET");
  next_field(t);  // the stop, not the limit
  EXPECT_EQ(t.field, TicketField::StopPrice);
  next_field(t);
  next_field(t);  // wraps to the side
  EXPECT_EQ(t.field, TicketField::Side);
}

// The first digit typed replaces the prefilled 150.26, so the limit reads "149". Only the stop
// still holds its prefill, so only the stop moves to the new side's bid.
TEST(Ticket, SideChangeReprefillsPricesNotTyped) {
  Ticket t = ticket(150.24, 150.26);
  t.field = TicketField::LimitPrice;
  type_char(t, '1');
  type_char(t, '4');
  type_char(t, '9');
  set_side(t, "SELL");
  EXPECT_EQ(t.limit_price, "149") << "typed by the trader: kept";
  EXPECT_EQ(t.stop_price, "150.24") << "prefilled: follows the side";
}

// Against a 100 long, SELL 50 or 100 only reduces it, SELL 101 would flip it, and BUY adds to it.
// Against a -50 short, BUY 20 reduces it and SELL adds to it. Only reducing orders carry CLOSING
// and the code, whatever the code's text says.
TEST(Ticket, AnOrderThatOnlyReducesNamesThePosition) {
  const struct {
    const char* side;
    const char* quantity;
    double position;
    bool closing;
  } cases[] = {
      {"SELL", "50", 100, true}, {"SELL", "100", 100, true}, {"SELL", "101", 100, false},
      {"BUY", "50", 100, false}, {"BUY", "20", -50, true},   {"SELL", "20", -50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.quantity);
    Ticket t = ticket(150.24, 150.26, 0.01, TicketPosition{c.position, "AAPL-LONG-1"});
    set_side(t, c.side);
    t.quantity = c.quantity;
    const TicketVerdict v = check_ticket(t);
    ASSERT_TRUE(v.order);
    EXPECT_EQ(v.order->position_effect,
              c.closing ? std::optional<std::string>("CLOSING") : std::nullopt);
    EXPECT_EQ(v.order->position_code,
              c.closing ? std::optional<std::string>("AAPL-LONG-1") : std::nullopt);
  }
}

}  // namespace
}  // namespace lodestar::tui
