// The trading controller managing orders: moves (in place on IBKR; cancel,
// the reported cancel, then one replacement on DXtrade) and the order ticket
// from its keys to what reaches the broker.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trading/risk_gate.hpp"
#include "trading/trading.hpp"

namespace lodestar::tui {
namespace {

// Records each call as a line of text. Place, modify and close all return `answer`; cancel returns
// its own `cancel_answer`, so a test can fail only the cancel.
class Broker : public BrokerHandle {
 public:
  std::vector<std::string> calls;
  Result<std::string> answer = std::string("{\"orderChainId\":9100}");
  Result<std::string> cancel_answer = std::string("{\"orderChainId\":800}");

  // Appends " <limit>" and " stop <stop>" when those prices are set. fmt prints the shortest form,
  // so 150.10 appears as "150.1".
  static std::string prices(const NewOrder& o) {
    std::string out;
    if (o.limit_price) out += fmt::format(" {}", *o.limit_price);
    if (o.stop_price) out += fmt::format(" stop {}", *o.stop_price);
    return out;
  }
  Result<std::string> place_order(const NewOrder& o) override {
    // When the order carries a position code, the line ends with " closing <code>".
    calls.push_back(fmt::format("place {} {} {} {}{} {}{}", o.side, o.quantity, o.symbol,
                                o.order_type, prices(o), o.time_in_force,
                                o.position_code ? " closing " + *o.position_code : ""));
    return answer;
  }
  Result<std::string> modify_order(const std::string& id, const NewOrder& o) override {
    calls.push_back(
        fmt::format("modify {} {} {} {}{}", id, o.side, o.quantity, o.order_type, prices(o)));
    return answer;
  }
  Result<std::string> cancel_order(const std::string&, const std::string& id) override {
    calls.push_back("cancel " + id);
    return cancel_answer;
  }
  Result<std::string> close_position(const std::string& code, const std::string&) override {
    calls.push_back("close " + code);
    return answer;
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string& symbol) override {
    Instrument i;
    i.symbol = symbol;
    i.price_increment = 0.01;
    return i;
  }
  Status switch_account(const std::string&) override { return {}; }
  std::string broker_name() const override { return "test"; }
};

// A fresh working buy limit of 100 on account 1001: 100 remaining and nothing filled.
Order limit_order(std::string id, double price) {
  Order o;
  o.account = "1001";
  o.order_id = id;
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.tif = "DAY";
  o.quantity = 100;
  o.remaining_quantity = 100;
  o.filled_quantity = 0;
  o.limit_price = price;
  return o;
}

// A controller on one account with AAPL quoted 150.24 / 150.26, a long
// position of 100 and a working buy limit 812 at 149.00; the worker is
// cranked by hand.
struct Desk {
  // The instrument is put into the cache up front with a 0.01 price increment. No lookup is ever
  // queued, and each move step shifts the price by one cent.
  explicit Desk(bool paper = true, OrderGate gate = {}) : controller({}, std::move(gate)) {
    Account account;
    account.id = "1001";
    account.paper_money = paper;
    state.current_account = account;
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 150.24;
    q.ask = 150.26;
    state.quotes["AAPL"] = q;
    Position p;
    p.symbol = "AAPL";
    p.account_id = "1001";
    p.quantity = 100;
    p.position_key = PositionKey{"2001", "AAPL-LONG-1"};
    state.positions = {p};
    state.orders = {limit_order("812", 149.00)};
    instruments.begin("AAPL");
    instruments.finish("AAPL", broker.get_instrument_info("AAPL"));
  }

  TradingContext context() const {
    // Positional fields in order: state, focused symbol, connected, platform close, 1000, cache.
    // Platform close is set exactly when modifies are not in place, so the two modes are the
    // in-place path and the cancel-and-replace path.
    TradingContext c{state, "AAPL", true, !in_place, 1000, &instruments};
    c.modifies_in_place = in_place;
    return c;
  }
  // Every move acts on the first order in the state, 812.
  void move(int direction) { controller.move(&state.orders.front(), direction, context()); }
  void key(const Chord& chord) { controller.on_ticket_key(chord, context()); }
  void text(std::string_view keys) {
    for (char c : keys) key(Chord::character(static_cast<char32_t>(c)));
  }
  void named(SpecialKey k) { key(Chord::named(k)); }
  // Runs the queued jobs on "the worker" and hands their answers back.
  void work() {
    // Loops until no jobs are left, because an answer can queue a further job.
    for (;;) {
      const std::vector<WorkerJob> jobs = controller.take_jobs();
      if (jobs.empty()) return;
      for (const WorkerJob& job : jobs) controller.on_answer(run_job(broker, job), context());
    }
  }
  // Stands in for a broker report on order 812: it changes the order's status and filled quantity,
  // tells the controller, then runs any job the report queued (such as a replacement).
  void report(const std::string& status, double filled = 0) {
    Order& o = state.orders.front();
    o.status = status;
    o.filled_quantity = filled;
    controller.on_state(context());
    work();
  }
  std::string last_message() {
    // Takes every pending message but returns only the last one, so earlier messages are
    // discarded.
    std::vector<Message> m = controller.take_messages();
    return m.empty() ? std::string() : m.back().text;
  }

  AppState state;
  Broker broker;
  InstrumentCache instruments;
  TradingController controller;
  bool in_place = false;
};

using Calls = std::vector<std::string>;

TEST(TuiMoves, IbkrModifiesInPlaceAndASecondMoveWaitsForTheFirst) {
  Desk d;
  d.in_place = true;
  // Two up-moves from 149.00: the first asks for 149.01. The second builds on that and asks for
  // 149.02, but it is held until the first is answered.
  d.move(+1);
  d.move(+1);  // while the first is with the worker
  EXPECT_EQ(d.last_message(), "move of order 812 (AAPL): waits for the move in flight");
  // work() answers the first modify, which releases the held one, so both reach the broker in
  // order.
  d.work();
  EXPECT_EQ(d.broker.calls,
            (Calls{"modify 812 BUY 100 LIMIT 149.01", "modify 812 BUY 100 LIMIT 149.02"}));
  EXPECT_TRUE(d.controller.replacing().empty());

  // Not reported yet: the next move goes on from the last change sent.
  d.broker.calls.clear();
  // The state still says 149.00, yet one step down from the last sent 149.02 gives 149.01.
  d.move(-1);
  d.work();
  EXPECT_EQ(d.broker.calls, (Calls{"modify 812 BUY 100 LIMIT 149.01"}));
}

TEST(TuiMoves, IbkrRefusedChangeSaysTheOrderStillWorksAtItsOldPrice) {
  Desk d;
  d.in_place = true;
  d.move(+1);
  // TWS refuses before the send is answered: said after the answer's line.
  d.state.orders.front().reject_reason = "321 Error validating request";
  d.controller.on_state(d.context());
  d.work();
  EXPECT_EQ(d.last_message(),
            "move of order 812 (AAPL): refused, still working at 149.00 (321 Error validating "
            "request)");
}

TEST(TuiMoves, DxtradeReplacesOnlyAfterTheReportedCancelAndOnlyOnce) {
  Desk d;
  // On the cancel-and-replace path a move first sends only the cancel and marks 812 as being
  // replaced.
  d.move(+1);
  d.work();
  EXPECT_EQ(d.broker.calls, (Calls{"cancel 812"}));
  EXPECT_EQ(d.controller.replacing(), (std::set<std::string>{"812"}));

  d.move(+1);  // the cancel is out: the replacement moves instead
  EXPECT_EQ(d.last_message(), "move of order 812 (AAPL): the replacement will go out at 149.02");
  // A WORKING report sends nothing. Only the CANCELLED report releases the replacement, and the
  // second CANCELLED sends no duplicate.
  d.report("WORKING");
  EXPECT_EQ(d.broker.calls, (Calls{"cancel 812"}));
  d.report("CANCELLED");
  d.report("CANCELLED");
  EXPECT_EQ(d.broker.calls, (Calls{"cancel 812", "place BUY 100 AAPL LIMIT 149.02 DAY"}));
  EXPECT_TRUE(d.controller.replacing().empty());
}

TEST(TuiMoves, DxtradeSendsNoReplacementWhenTheOrderFilledOrIsGone) {
  struct Case {
    const char* name;
    const char* status;
    double filled;
    bool cancel_fails;
    const char* message;
  };
  // Three ways the cancel-and-replace can end without a replacement: a full fill, a partial fill
  // of 40, and a cancel the broker rejects.
  const Case cases[] = {
      {"filled", "FILLED", 100, false,
       "move of order 812 (AAPL): filled before it could be moved; no replacement sent"},
      {"partly filled", "WORKING", 40, false,
       "move of order 812 (AAPL): 40 filled before it could be moved; no replacement sent"},
      {"unknown to the broker", "WORKING", 0, true,
       "move of order 812: the cancel failed (Order not found); nothing replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    // Here the cancel itself fails, so no report can justify a replacement.
    if (c.cancel_fails) d.broker.cancel_answer = Error::http("Order not found");
    d.move(+1);
    d.work();
    d.report(c.status, c.filled);
    // The CANCELLED report keeps the same filled quantity as the first report.
    d.report("CANCELLED", c.filled);
    EXPECT_EQ(d.broker.calls, (Calls{"cancel 812"}));
    std::vector<std::string> said;
    for (const Message& m : d.controller.take_messages()) said.push_back(m.text);
    // Searches every message rather than just the last one. On failure it prints them all, one per
    // line.
    EXPECT_NE(std::find(said.begin(), said.end(), c.message), said.end())
        << fmt::format("{}", fmt::join(said, "\n"));
  }
}

TEST(TuiMoves, LiveMoveIsConfirmedFirstAndNothingWaitsWhenRefused) {
  Desk d(false);
  d.move(+1);
  // On a live account the move opens a confirmation first. Its last line describes the replacement
  // that would follow the cancel.
  ASSERT_TRUE(d.controller.confirmation());
  EXPECT_EQ(d.controller.confirmation()->lines.back(),
            "then, once cancelled: BUY 100 AAPL LIMIT 149.01 DAY");
  d.controller.on_confirm_key(Chord::named(SpecialKey::Esc), d.context());
  d.work();
  // Even after Esc, a CANCELLED report sends nothing, because the refused move left nothing marked
  // for replacement.
  d.report("CANCELLED");
  EXPECT_TRUE(d.broker.calls.empty());
  EXPECT_TRUE(d.controller.replacing().empty());
}

TEST(TuiTicket, BadFieldIsShownBesideItAndNothingIsSent) {
  Desk d;
  d.controller.open_ticket(d.context());
  // Tab moves from the first field to quantity, which is row 1 of the view.
  d.named(SpecialKey::Tab);  // quantity
  d.text("0");
  // Enter with a bad field does not review. The error sits on that row and the review stays empty.
  d.named(SpecialKey::Enter);
  const std::optional<TicketView> view = d.controller.ticket_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->review.empty());
  EXPECT_EQ(view->rows[1].label, "Quantity");
  EXPECT_EQ(view->rows[1].error, "must be above 0");
  d.named(SpecialKey::Esc);
  d.work();
  EXPECT_FALSE(d.controller.ticket_open());
  EXPECT_TRUE(d.broker.calls.empty());
}

TEST(TuiTicket, ReviewShowsTheRiskVerdictAndEnterSendsExactlyIt) {
  int checks = 0;
  int previews = 0;
  // The first callback is the check made at sending, the third the preview made for the review;
  // nothing is given in the middle slot.
  OrderGate gate(
      [&](const GateQuestion&) -> std::optional<std::string> {
        ++checks;
        return std::nullopt;
      },
      {},
      [&](const GateQuestion&) -> std::optional<std::string> {
        ++previews;
        return std::nullopt;
      });
  Desk d(true, std::move(gate));
  d.controller.open_ticket(d.context());
  d.text("s");  // side from any field: a sell limit prefilled at the bid
  d.named(SpecialKey::Tab);
  d.text("50");
  d.named(SpecialKey::Tab);
  // Right cycles the order type: LIMIT to MARKET to STOP_MARKET to STOP_LIMIT. The next two fields
  // take the limit price and then the stop price.
  d.named(SpecialKey::Right);  // MARKET
  d.named(SpecialKey::Right);  // STOP_MARKET
  d.named(SpecialKey::Right);  // STOP_LIMIT
  d.named(SpecialKey::Tab);
  d.text("150.10");
  d.named(SpecialKey::Tab);
  d.text("150.20");
  d.named(SpecialKey::Tab);
  d.named(SpecialKey::Right);  // GTC
  d.named(SpecialKey::Enter);
  const std::optional<TicketView> view = d.controller.ticket_view();
  ASSERT_TRUE(view);
  ASSERT_FALSE(view->review.empty());
  EXPECT_EQ(view->review.back(), "Risk guard: passes");
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(checks, 0);  // a review remembers nothing as sent
  // "y" on the review sends, and only then is the check run.
  d.text("y");
  d.work();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(d.broker.calls,
            (Calls{"place SELL 50 AAPL STOP_LIMIT 150.1 stop 150.2 GTC closing AAPL-LONG-1"}));
  EXPECT_FALSE(d.controller.ticket_open());
}

TEST(TuiTicket, GateRefusalSendsNothingAndLiveReviewIsTheConfirmation) {
  // A gate whose check refuses every question with the same text.
  OrderGate gate([](const GateQuestion&) -> std::optional<std::string> {
    return "max_order_quantity: 1 > 0";
  });
  Desk d(false, std::move(gate));
  d.controller.open_ticket(d.context());
  d.named(SpecialKey::Enter);
  const std::optional<TicketView> view = d.controller.ticket_view();
  ASSERT_TRUE(view);
  // On a live account the first Enter shows the review with the confirm flag set, so the review
  // serves as the confirmation.
  EXPECT_TRUE(view->confirm);
  EXPECT_EQ(view->title, "LIVE account 1001: send this?");
  // The second Enter tries to send. The gate refuses, the broker sees nothing, and the refusal
  // text goes to the message line.
  d.named(SpecialKey::Enter);
  d.work();
  EXPECT_TRUE(d.broker.calls.empty());
  EXPECT_FALSE(d.controller.confirmation());  // no second dialog on top of the review
  EXPECT_EQ(d.last_message(), "ticket AAPL: max_order_quantity: 1 > 0");
}

// A modify is held to the limits at its new values, without counting its
// own order as one more open order.
TEST(TuiMoves, RiskGateJudgesAModifyAtItsNewValues) {
  Desk d;
  // The state holds one open order, 812, so a one-order limit would refuse a new order but not a
  // modify of 812. A 1% band around the 150.24 / 150.26 quote lets 149.01 through (about 0.8%
  // below the bid).
  RiskGate gate(RiskSettings{.max_open_orders = 1, .price_band_percent = 1.0});
  const auto modify = [](double price) {
    PlaceOrder o{.account = "1001",
                 .symbol = "AAPL",
                 .side = "BUY",
                 .quantity = 100,
                 .order_type = "LIMIT",
                 .limit_price = price};
    return Request{ModifyOrder{"812", o}};
  };
  EXPECT_TRUE(gate.check(modify(149.01), d.state, 1000).passed());
  // 140.00 is about 6.8% below the 150.24 bid, far outside the 1% band.
  EXPECT_EQ(gate.check(modify(140.00), d.state, 1000).rule, RiskRule::PriceBand);
}

}  // namespace
}  // namespace lodestar::tui
