// The hotkey planner: state + quote + increments + binding -> the exact
// requests to send, or the refusal text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trading/actions.hpp"

namespace lodestar::tui {
namespace {

// Shorthand so the case table can leave a binding's quantity or offset, the AAPL position, or one
// side of a quote absent.
constexpr std::optional<double> none = std::nullopt;

// Builds a Position in account "1001" by default, which is the current account of state_with(). An
// empty code leaves position_key unset entirely; the codeless test uses this to reach the "no
// position code" refusal.
Position position(std::string symbol, double quantity, std::string code = "",
                  std::string account = "1001") {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  p.account_id = std::move(account);
  // The key's first member stays nullopt; only the position code is filled.
  if (!code.empty()) p.position_key = PositionKey{std::nullopt, std::move(code)};
  return p;
}

// One paper account "1001", set both as the current account and as the only entry in accounts.
// ExactRequestFields expects every request to carry this id.
AppState state_with(std::vector<Position> positions, std::vector<Order> orders = {}) {
  AppState state;
  Account account;
  account.id = "1001";
  account.account_code = "DEMO";
  account.paper_money = true;
  state.current_account = account;
  state.accounts = {account};
  state.positions = std::move(positions);
  state.orders = std::move(orders);
  return state;
}

// The symbol is always AAPL. Either side may be nullopt, which is how the "no bid" and "no ask"
// refusals are reached.
PriceQuote quote(std::optional<double> bid, std::optional<double> ask) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = bid;
  q.ask = ask;
  return q;
}

// Flattens a Plan into one comparable string. A refusal becomes "refused: " plus its text.
// Otherwise each request's describe() text is joined by "; " in plan order, so plans with several
// requests are compared in order too. A plan with neither a refusal nor requests gives "".
std::string outcome(const Plan& plan) {
  if (plan.refused()) return "refused: " + plan.refusal;
  std::string out;
  for (const Request& r : plan.requests) {
    if (!out.empty()) out += "; ";
    out += describe(r);
  }
  return out;
}

// One row of the table: the binding's action, quantity and offset, the AAPL position (nullopt adds
// none), the quote (nullopt becomes a null pointer), the increments, the platform-close flag, and
// the expected outcome text.
struct Case {
  const char* what;
  Action action;
  std::optional<double> quantity;
  std::optional<double> offset;
  std::optional<double> position;  // AAPL, code AAPL-1
  std::optional<PriceQuote> q;
  Increments inc;
  bool platform_close;
  const char* expected;
};

const PriceQuote kInside = quote(150.24, 150.26);
const Increments kCents{0.01, 1};
const Increments kNickels{0.05, 1};
const Increments kUnknown{};

TEST(TuiPlanner, OrdersAndRefusals) {
  using A = Action;
  // Worked numbers from the rows. Offsets move away from the inside, as in "sell below the bid":
  // 150.24 − 0.05 = 150.19. Buys round down and sells round up, so with nickels 150.26 becomes
  // 150.25 for a buy and 150.24 becomes 150.25 for a sell. For "price below zero", 0.03 − 0.05 =
  // −0.02 is refused. For "half at a limit (long)", 150.24 − 0.05 = 150.19, rounded up to 150.20.
  // For close_half of −51, the half of 25.5 rounds down to 25; 250 with lots of 100 gives 125,
  // then 100. For a position of 1, the half of 0.5 is below the lot, so it is refused.
  const Case cases[] = {
      // limit_buy / limit_sell: prices from the inside, rounded in the trader's favour.
      {"buy at the ask", A::LimitBuy, 1.0, none, none, kInside, kCents, true,
       "BUY 1 AAPL LIMIT 150.26 DAY"},
      {"buy above the ask", A::LimitBuy, 2.0, 0.02, none, kInside, kCents, true,
       "BUY 2 AAPL LIMIT 150.28 DAY"},
      {"sell below the bid", A::LimitSell, 1.0, 0.05, none, kInside, kCents, true,
       "SELL 1 AAPL LIMIT 150.19 DAY"},
      {"buy rounds down to 0.05", A::LimitBuy, 1.0, none, none, kInside, kNickels, true,
       "BUY 1 AAPL LIMIT 150.25 DAY"},
      {"sell rounds up to 0.05", A::LimitSell, 1.0, none, none, kInside, kNickels, true,
       "SELL 1 AAPL LIMIT 150.25 DAY"},
      {"a multiple of 0.05 stays", A::LimitBuy, 1.0, none, none, quote(150.2, 150.25), kNickels,
       true, "BUY 1 AAPL LIMIT 150.25 DAY"},
      {"a multiple of 0.05 stays (sell)", A::LimitSell, 1.0, none, none, quote(150.3, 150.35),
       kNickels, true, "SELL 1 AAPL LIMIT 150.30 DAY"},
      {"0.1 + 0.2 is 0.30 both ways", A::LimitSell, 1.0, none, none, quote(0.1 + 0.2, 0.4), kCents,
       true, "SELL 1 AAPL LIMIT 0.30 DAY"},
      {"offset sum on cents stays", A::LimitBuy, 1.0, 0.1, none, quote(0.1, 0.2), kCents, true,
       "BUY 1 AAPL LIMIT 0.30 DAY"},
      {"unknown increments: 0.01 and 1", A::LimitBuy, 2.7, none, none, quote(150.2, 150.269),
       kUnknown, true, "BUY 2 AAPL LIMIT 150.26 DAY"},
      {"sub-cent increment", A::LimitSell, 1.0, none, none, quote(1.23456, 1.3),
       Increments{0.0001, 1}, true, "SELL 1 AAPL LIMIT 1.2346 DAY"},
      {"quantity to the lot", A::LimitBuy, 250.0, none, none, kInside, Increments{0.01, 100}, true,
       "BUY 200 AAPL LIMIT 150.26 DAY"},
      {"quantity below the lot", A::LimitBuy, 0.5, none, none, kInside, kCents, true,
       "refused: limit_buy AAPL: quantity 0.5 is below the quantity increment 1"},
      {"no quote", A::LimitBuy, 1.0, none, none, std::nullopt, kCents, true,
       "refused: limit_buy AAPL: no quote"},
      {"no ask", A::LimitBuy, 1.0, none, none, quote(150.24, none), kCents, true,
       "refused: limit_buy AAPL: no ask"},
      {"no bid", A::LimitSell, 1.0, none, none, quote(none, 150.26), kCents, true,
       "refused: limit_sell AAPL: no bid"},
      {"a buy needs no bid", A::LimitBuy, 1.0, none, none, quote(none, 150.26), kCents, true,
       "BUY 1 AAPL LIMIT 150.26 DAY"},
      {"crossed", A::LimitBuy, 1.0, none, none, quote(150.3, 150.26), kCents, true,
       "refused: limit_buy AAPL: crossed quote (bid 150.30 above ask 150.26)"},
      {"crossed (sell)", A::LimitSell, 1.0, none, none, quote(150.3, 150.26), kCents, true,
       "refused: limit_sell AAPL: crossed quote (bid 150.30 above ask 150.26)"},
      {"price below zero", A::LimitSell, 1.0, 0.05, none, quote(0.03, 0.04), kCents, true,
       "refused: limit_sell AAPL: price 0 or below (-0.02)"},
      {"a sell may open a short", A::LimitSell, 1.0, none, -10.0, kInside, kCents, true,
       "SELL 1 AAPL LIMIT 150.24 DAY"},

      // close_half: the reducing side, half rounded down, never a flip.
      {"half a long", A::CloseHalf, none, none, 100.0, kInside, kCents, true,
       "SELL 50 AAPL MARKET DAY"},
      {"half an odd long", A::CloseHalf, none, none, 101.0, kInside, kCents, true,
       "SELL 50 AAPL MARKET DAY"},
      {"half a short", A::CloseHalf, none, none, -51.0, kInside, kCents, true,
       "BUY 25 AAPL MARKET DAY"},
      {"half of 3 by lots of 1", A::CloseHalf, none, none, 3.0, std::nullopt, kUnknown, false,
       "SELL 1 AAPL MARKET DAY"},
      {"half of 250 by lots of 100", A::CloseHalf, none, none, 250.0, kInside,
       Increments{0.01, 100}, true, "SELL 100 AAPL MARKET DAY"},
      {"fractional half", A::CloseHalf, none, none, 2.5, kInside, Increments{0.01, 0.1}, true,
       "SELL 1.2 AAPL MARKET DAY"},
      {"quantity of a binding is ignored", A::CloseHalf, 7.0, none, 10.0, kInside, kCents, true,
       "SELL 5 AAPL MARKET DAY"},
      {"half at a limit (long)", A::CloseHalf, none, 0.05, 100.0, kInside, kNickels, true,
       "SELL 50 AAPL LIMIT 150.20 DAY"},
      {"half at a limit (short)", A::CloseHalf, none, 0.05, -100.0, kInside, kNickels, true,
       "BUY 50 AAPL LIMIT 150.30 DAY"},
      {"half at a limit needs a quote", A::CloseHalf, none, 0.05, 100.0, std::nullopt, kCents, true,
       "refused: close_half AAPL: no quote"},
      {"one share cannot be halved", A::CloseHalf, none, none, 1.0, kInside, kCents, true,
       "refused: close_half AAPL: position of 1 cannot be halved: use close_position"},
      {"nor half a share", A::CloseHalf, none, none, -0.5, kInside, kCents, true,
       "refused: close_half AAPL: position of 0.5 cannot be halved: use close_position"},
      {"flat", A::CloseHalf, none, none, none, kInside, kCents, true,
       "refused: close_half AAPL: no position"},

      // close_position: the platform's close, or the reducing order where there is none.
      {"platform close (long)", A::ClosePosition, none, none, 100.0, std::nullopt, kCents, true,
       "CLOSE AAPL position AAPL-1 (SELL 100)"},
      {"platform close (short)", A::ClosePosition, none, none, -50.0, std::nullopt, kCents, true,
       "CLOSE AAPL position AAPL-1 (BUY 50)"},
      {"reducing order (long)", A::ClosePosition, none, none, 100.0, std::nullopt, kCents, false,
       "SELL 100 AAPL MARKET DAY"},
      {"reducing order (short)", A::ClosePosition, none, none, -50.0, std::nullopt, kCents, false,
       "BUY 50 AAPL MARKET DAY"},
      {"the whole of a fraction", A::ClosePosition, none, none, 0.5, std::nullopt, kCents, false,
       "SELL 0.5 AAPL MARKET DAY"},
      {"limit close with an offset", A::ClosePosition, none, 0.05, 100.0, kInside, kCents, true,
       "SELL 100 AAPL LIMIT 150.19 DAY"},
      {"limit close, short, IBKR", A::ClosePosition, none, 0.02, -5.0, kInside, kCents, false,
       "BUY 5 AAPL LIMIT 150.28 DAY"},
      {"nothing to close", A::ClosePosition, none, none, none, kInside, kCents, false,
       "refused: close_position AAPL: no position"},
      {"nothing to close (zero)", A::ClosePosition, none, none, 0.0, kInside, kCents, true,
       "refused: close_position AAPL: no position"},
  };
  // Every case also gets a TSLA position and an AAPL position of 999 in account 2002. The expected
  // outcomes only ever reflect the AAPL-1 position, so the planner has to match on both symbol and
  // current account. The "flat" rows prove this: they refuse "no position" even though 999 AAPL
  // exists in the other account.
  for (const Case& c : cases) {
    std::vector<Position> positions;
    if (c.position) positions.push_back(position("AAPL", *c.position, "AAPL-1"));
    positions.push_back(position("TSLA", 300, "TSLA-1"));
    positions.push_back(position("AAPL", 999, "AAPL-OTHER", "2002"));  // another account
    const AppState state = state_with(positions);
    // `&*c.q` points into the const case array, which outlives the call. A case without a quote
    // passes nullptr.
    const PlanInput in{state, "AAPL", c.q ? &*c.q : nullptr, c.inc, c.platform_close};
    EXPECT_EQ(outcome(plan_action(in, c.action, c.quantity, c.offset)), c.expected) << c.what;
  }
}

// Checks the request fields themselves rather than describe() text: the account id, the side, the
// position code, and a limit price that is absent for market orders.
TEST(TuiPlanner, ExactRequestFields) {
  const AppState state = state_with({position("AAPL", -40, "AAPL-S")});
  const PlanInput in{state, "AAPL", &kInside, kCents, true};

  Plan buy = plan_action(in, Action::LimitBuy, 3.0, none);
  ASSERT_EQ(buy.requests.size(), 1u);
  EXPECT_EQ(std::get<PlaceOrder>(buy.requests[0]),
            (PlaceOrder{"1001", "AAPL", "BUY", 3, "LIMIT", 150.26, "DAY", 2}));

  // A short of −40 closes by platform close using its own code "AAPL-S" and the opposite side, BUY
  // 40.
  Plan close = plan_action(in, Action::ClosePosition, none, none);
  ASSERT_EQ(close.requests.size(), 1u);
  EXPECT_EQ(std::get<ClosePosition>(close.requests[0]),
            (ClosePosition{"1001", "AAPL", "AAPL-S", "BUY", 40}));

  // There is no quote, the increments are unknown and platform close is off. The close still plans
  // a MARKET order with no limit price, so a market exit needs no quote.
  const PlanInput ibkr{state, "AAPL", nullptr, kUnknown, false};
  Plan market = plan_action(ibkr, Action::ClosePosition, none, none);
  ASSERT_EQ(market.requests.size(), 1u);
  EXPECT_EQ(std::get<PlaceOrder>(market.requests[0]),
            (PlaceOrder{"1001", "AAPL", "BUY", 40, "MARKET", std::nullopt, "DAY", 2}));
}

// The two AAPL positions are +100 and +30.
TEST(TuiPlanner, SeveralPositionsOfOneSymbol) {
  // Two position codes: the platform closes each; a reducing order uses the net.
  const AppState state =
      state_with({position("AAPL", 100, "AAPL-A"), position("AAPL", 30, "AAPL-B")});
  // With platform close on, each position code gets its own CLOSE request, in the order the state
  // lists them. close_half instead halves the net: 130 / 2 = 65.
  const PlanInput dx{state, "AAPL", &kInside, kCents, true};
  EXPECT_EQ(outcome(plan_action(dx, Action::ClosePosition, none, none)),
            "CLOSE AAPL position AAPL-A (SELL 100); CLOSE AAPL position AAPL-B (SELL 30)");
  EXPECT_EQ(outcome(plan_action(dx, Action::CloseHalf, none, none)), "SELL 65 AAPL MARKET DAY");
  // +100 and −100 net to zero, which is refused as "no position" rather than left to produce an
  // empty order.
  const AppState hedged =
      state_with({position("AAPL", 100, "AAPL-A"), position("AAPL", -100, "AAPL-B")});
  const PlanInput flat{hedged, "AAPL", &kInside, kCents, false};
  EXPECT_EQ(outcome(plan_action(flat, Action::CloseHalf, none, none)),
            "refused: close_half AAPL: no position");
  // A position without a code cannot be closed by the platform, and the refusal gives that reason.
  const AppState codeless = state_with({position("AAPL", 10)});
  const PlanInput nocode{codeless, "AAPL", &kInside, kCents, true};
  EXPECT_EQ(outcome(plan_action(nocode, Action::ClosePosition, none, none)),
            "refused: close_position AAPL: the position has no position code to close");
}

// Listed by its code in the positions pane: found by that code, then refused
// with the reason rather than "no position".
TEST(TuiPlanner, PositionWithoutSymbolIsFoundByItsCode) {
  // The symbol is cleared, so the position can only be matched through its code "POS-9", which is
  // used as the focused symbol.
  Position codeonly = position("", 10, "POS-9");
  codeonly.symbol.reset();
  const AppState state = state_with({codeonly});
  // Both close modes must give the "no symbol" reason instead of "no position".
  for (const bool platform_close : {true, false}) {
    const PlanInput in{state, "POS-9", nullptr, kCents, platform_close};
    EXPECT_EQ(outcome(plan_action(in, Action::ClosePosition, none, none)),
              "refused: close_position POS-9: the position has no symbol to trade it by");
    EXPECT_EQ(outcome(plan_action(in, Action::CloseHalf, none, none)),
              "refused: close_half POS-9: the position has no symbol to trade it by");
  }
}

// Defaults to account "1001" and BUY 50 LIMIT 149 DAY, which describe() renders as "BUY 50 LIMIT
// 149.00 DAY". final_status is set independently of the status text.
Order order(std::string id, std::string symbol, std::string status, bool final_status = false) {
  Order o;
  o.account = "1001";
  o.order_id = id;
  o.instrument = std::move(symbol);
  o.status = std::move(status);
  o.final_status = final_status;
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.tif = "DAY";
  o.quantity = 50;
  o.limit_price = 149;
  return o;
}

// Of six orders only two are cancelled. 812 is cancelled under its chain id 800, and 816, whose
// status is NEW, also counts as working. The rest are excluded: 813 is FILLED and final, 814 is
// MSFT, 815 is CANCELLED even though final_status is false, and 900 belongs to account 2002.
TEST(TuiPlanner, CancelAllTakesTheSymbolsWorkingOrders) {
  Order chained = order("812", "AAPL", "WORKING");
  chained.order_chain_id = "800";
  Order other_account = order("900", "AAPL", "WORKING");
  other_account.account = "2002";
  const AppState state = state_with(
      {}, {chained, order("813", "AAPL", "FILLED", true), order("814", "MSFT", "WORKING"),
           order("815", "AAPL", "CANCELLED"), order("816", "AAPL", "NEW"), other_account});
  const PlanInput in{state, "AAPL", nullptr, kUnknown, true};
  Plan plan = plan_action(in, Action::CancelAll, none, none);
  EXPECT_EQ(outcome(plan),
            "CANCEL order 800 (AAPL BUY 50 LIMIT 149.00 DAY); CANCEL order 816 (AAPL BUY 50 LIMIT "
            "149.00 DAY)");
  ASSERT_EQ(plan.requests.size(), 2u);
  // The cancel carries the order's account "1001".
  EXPECT_EQ(std::get<CancelOrder>(plan.requests[0]).account, "1001");

  // This input focuses TSLA, which has no orders, so cancel_all is refused.
  const PlanInput msft{state, "TSLA", nullptr, kUnknown, true};
  EXPECT_EQ(outcome(plan_action(msft, Action::CancelAll, none, none)),
            "refused: cancel_all TSLA: no working orders");
  // With no focused symbol the refusal text has no symbol after the action name.
  const PlanInput unfocused{state, "", nullptr, kUnknown, true};
  EXPECT_EQ(outcome(plan_action(unfocused, Action::LimitBuy, 1.0, none)),
            "refused: limit_buy: no symbol focused");
}

// plan_cancel uses order_id when there is no chain id. A chain id, here 77, takes precedence over
// order_id. A missing account falls back to the state's current account "1001". With neither id,
// the plan is refused.
TEST(TuiPlanner, CancelOfOneOrderByItsChainId) {
  const AppState state = state_with({});
  Order o = order("5000101", "MSFT", "WORKING");
  EXPECT_EQ(outcome(plan_cancel(state, o)), "CANCEL order 5000101 (MSFT BUY 50 LIMIT 149.00 DAY)");
  o.order_chain_id = "77";
  o.account.reset();
  Plan plan = plan_cancel(state, o);
  ASSERT_EQ(plan.requests.size(), 1u);
  EXPECT_EQ(std::get<CancelOrder>(plan.requests[0]).order_id, "77");
  EXPECT_EQ(std::get<CancelOrder>(plan.requests[0]).account, "1001");
  o.order_chain_id.reset();
  o.order_id.reset();
  EXPECT_EQ(outcome(plan_cancel(state, o)), "refused: cancel MSFT: the order has no id");
}

// EXPECT_EQ compares doubles exactly, so each result must equal the literal itself. 0.1 + 0.2 is
// not exactly 0.3 as a double, yet it must round to 0.3 both ways, which keeps exact multiples
// from moving a step. Other rows: 150.265 with step 0.01 gives 150.26 down and 150.27 up; 1/3 with
// step 0.25 gives 0.25 and 0.5; −0.02 is kept as it is.
TEST(TuiPlanner, RoundingKeepsExactMultiples) {
  struct R {
    double value, step, down, up;
  };
  const R cases[] = {
      {150.26, 0.01, 150.26, 150.26},   {150.265, 0.01, 150.26, 150.27},
      {150.25, 0.05, 150.25, 150.25},   {150.26, 0.05, 150.25, 150.30},
      {0.1 + 0.2, 0.01, 0.3, 0.3},      {1.15, 0.05, 1.15, 1.15},
      {4.35, 0.05, 4.35, 4.35},         {250, 100, 200, 300},
      {0.0003, 0.0001, 0.0003, 0.0003}, {99999.99, 0.01, 99999.99, 99999.99},
      {-0.02, 0.01, -0.02, -0.02},      {1.0 / 3, 0.25, 0.25, 0.5},
  };
  for (const R& r : cases) {
    EXPECT_EQ(round_down_to(r.value, r.step), r.down) << r.value << " / " << r.step;
    EXPECT_EQ(round_up_to(r.value, r.step), r.up) << r.value << " / " << r.step;
  }
  // The number of decimal places of a step: 0.05 has 2, 1 has 0, 0.0001 has 4.
  EXPECT_EQ(decimals_of(0.05), 2);
  EXPECT_EQ(decimals_of(1), 0);
  EXPECT_EQ(decimals_of(0.0001), 4);
  // Increments::of takes the instrument's 0.05 price step. A zero quantity increment is not used,
  // so the quantity step stays 1.
  Instrument inst;
  inst.price_increment = 0.05;
  inst.quantity_increment = 0.0;  // not a usable step: the default stays
  EXPECT_EQ(Increments::of(inst).price, 0.05);
  EXPECT_EQ(Increments::of(inst).quantity, 1);
}

// Both link faults are tried. Limit buys, limit sells, and a close with an offset (which needs a
// price) are all refused, and the link's reason is appended to the refusal. A close without an
// offset still plans a MARKET order, so a position can be exited while the feed is broken.
TEST(TuiPlanner, ABrokenFeedRefusesPricesButNotMarketExits) {
  for (const LinkStatus& link : {LinkStatus{true, false}, LinkStatus{false, true}}) {
    AppState state = state_with({position("AAPL", 100, "AAPL-L")});
    state.link = link;
    const std::string why = link.servers_lost ? "TWS: IB servers lost" : "market data farm down";
    const PlanInput in{state, "AAPL", &kInside, kCents, false};
    EXPECT_EQ(outcome(plan_action(in, Action::LimitBuy, 1.0, none)),
              "refused: limit_buy AAPL: " + why);
    EXPECT_EQ(outcome(plan_action(in, Action::LimitSell, 1.0, none)),
              "refused: limit_sell AAPL: " + why);
    EXPECT_EQ(outcome(plan_action(in, Action::ClosePosition, none, 0.05)),
              "refused: close_position AAPL: " + why);
    const Plan exit = plan_action(in, Action::ClosePosition, none, none);
    ASSERT_FALSE(exit.refused()) << exit.refusal;
    // at(0) throws instead of reading past an empty request list.
    EXPECT_EQ(std::get<PlaceOrder>(exit.requests.at(0)).order_type, "MARKET");
  }
}

}  // namespace
}  // namespace lodestar::tui
