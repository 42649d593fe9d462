// The trading controller against a recording broker: what reaches the broker,
// in which order, and what the message line says; the in-flight rule and the
// live confirmation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/key_map.hpp"
#include "trading/answer_text.hpp"
#include "trading/trading.hpp"

namespace lodestar::tui {
namespace {

// Records each call as a line of text. Every order, cancel and close returns the same `answer`;
// lookups record "info SYMBOL" and return `instrument`.
class RecordingHandle : public BrokerHandle {
 public:
  std::vector<std::string> calls;
  Result<std::string> answer = std::string("{\"orderChainId\":9100}");
  Result<Instrument> instrument = Instrument{};

  Result<std::string> place_order(const NewOrder& o) override {
    // Nine space-separated fields, with "-" for anything unset; the stop field prints only "stop".
    // A half close reads "place AAPL SELL 50 MARKET - - DAY CLOSING -".
    calls.push_back(fmt::format(
        "place {} {} {} {} {} {} {} {} {}", o.symbol, o.side, o.quantity, o.order_type,
        o.limit_price ? fmt::format("{}", *o.limit_price) : "-", o.stop_price ? "stop" : "-",
        o.time_in_force, o.position_effect.value_or("-"), o.instrument_id.value_or("-")));
    return answer;
  }
  Result<std::string> cancel_order(const std::string& account, const std::string& id) override {
    calls.push_back("cancel " + account + " " + id);
    return answer;
  }
  Result<std::string> close_position(const std::string& code, const std::string& symbol) override {
    calls.push_back("close " + code + " " + symbol);
    return answer;
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string& symbol) override {
    calls.push_back("info " + symbol);
    return instrument;
  }
  Status switch_account(const std::string&) override { return {}; }
  std::string broker_name() const override { return "dxtrade"; }
};

// A 0.05 price step. The 150.26 ask becomes a 150.25 buy limit, and the sell at the bid less its
// 0.05 offset (150.19) becomes 150.2.
Instrument nickel_instrument() {
  Instrument i;
  i.symbol = "AAPL";
  i.price_increment = 0.05;
  return i;
}

// The chain id 800 differs from the order id 812; the cancels in this file go out with 800.
Order working_order() {
  Order o;
  o.account = "1001";
  o.order_id = "812";
  o.order_chain_id = "800";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.tif = "DAY";
  o.quantity = 50;
  o.limit_price = 149;
  return o;
}

// paper is optional: tests pass false and nullopt alike and expect a confirmation both times. The
// account code ACC appears in the confirmation title.
AppState trading_state(std::optional<bool> paper) {
  AppState state;
  Account account;
  account.id = "1001";
  account.account_code = "ACC";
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
  state.orders = {working_order()};
  return state;
}

Chord chord(const char* written) {
  // Dereferenced unchecked, so the written chord must parse.
  return *parse_chord(written);
}

// A controller with the default hotkeys, its broker and a hand-cranked worker.
struct Desk {
  // validate_hotkeys is dereferenced unchecked, so the bindings passed in must validate.
  explicit Desk(std::optional<bool> paper = true,
                std::vector<HotkeyBinding> bindings = default_hotkeys())
      : state(trading_state(paper)), controller(*validate_hotkeys(bindings)) {}

  TradingContext context() const {
    return TradingContext{state, focused, connected, platform_close, 1000, &instruments};
  }
  void press(const char* written) { controller.on_hotkey(chord(written), context()); }
  // What the app's one look-up does for the controller.
  void look_up(const std::string& symbol) {
    // When begin returns false nothing is fetched. This is why ten presses before the answer still
    // cause a single "info" call.
    if (!instruments.begin(symbol)) return;
    instruments.finish(symbol, broker.get_instrument_info(symbol));
    controller.on_instrument(symbol, context());
  }
  // Runs every queued job and look-up on "the worker" and hands the answers
  // back, until none is left.
  void work() {
    // Look-ups run before jobs, and the loop repeats because a finished look-up can release a held
    // order as a new job.
    for (;;) {
      const std::vector<std::string> lookups = controller.take_lookups();
      const std::vector<WorkerJob> jobs = controller.take_jobs();
      if (lookups.empty() && jobs.empty()) return;
      for (const std::string& symbol : lookups) look_up(symbol);
      for (const WorkerJob& job : jobs) controller.on_answer(run_job(broker, job), context());
    }
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const Message& m : controller.take_messages()) out.push_back(m.text);
    return out;
  }

  AppState state;
  RecordingHandle broker;
  InstrumentCache instruments;
  TradingController controller;
  std::string focused = "AAPL";
  bool connected = true;
  bool platform_close = true;
};

using Lines = std::vector<std::string>;

TEST(TuiTrading, PaperOrderFetchesIncrementsOnceThenSends) {
  Desk desk;
  desk.broker.instrument = nickel_instrument();
  desk.press("Shift+!");
  // No increment is known yet, so the order is held and the look-up is queued.
  EXPECT_EQ(desk.messages(), Lines{"limit_buy AAPL: fetching instrument details"});
  desk.work();
  EXPECT_EQ(desk.broker.calls, (Lines{"info AAPL", "place AAPL BUY 1 LIMIT 150.25 - DAY - -"}));
  // Two lines per order: "sent" when it leaves, then the answer's summary (orderChainId 9100) when
  // it returns.
  EXPECT_EQ(desk.messages(), (Lines{"BUY 1 AAPL LIMIT 150.25 DAY sent",
                                    "BUY 1 AAPL LIMIT 150.25 DAY sent: order 9100"}));
  // The increments are kept: the next order goes straight out.
  desk.press("Alt+1");
  desk.work();
  EXPECT_EQ(desk.broker.calls.back(), "place AAPL SELL 1 LIMIT 150.2 - DAY - -");
  // Three calls in all: the second order needed no second look-up.
  EXPECT_EQ(desk.broker.calls.size(), 3u);
}

TEST(TuiTrading, TenPressesWhileInFlightSendOneOrder) {
  Desk desk;
  desk.look_up("AAPL");
  // The look-up has already run, so the first press sends at once and the other nine are refused
  // while it is in flight.
  for (int i = 0; i < 10; ++i) desk.press("Shift+!");
  const std::vector<WorkerJob> jobs = desk.controller.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  Lines expected{"BUY 1 AAPL LIMIT 150.26 DAY sent"};
  for (int i = 0; i < 9; ++i) expected.push_back("limit_buy AAPL: order in flight");
  EXPECT_EQ(desk.messages(), expected);

  // Another action on the symbol is not held up; the answer frees the first.
  desk.press("Alt+1");
  // A different action on the same symbol gets its own job.
  EXPECT_EQ(desk.controller.take_jobs().size(), 1u);
  // Answering the first job clears its in-flight mark, so Shift+! sends again.
  desk.controller.on_answer(run_job(desk.broker, jobs[0]), desk.context());
  desk.press("Shift+!");
  EXPECT_EQ(desk.controller.take_jobs().size(), 1u);
}

TEST(TuiTrading, PressesBeforeTheIncrementsArriveSendOneOrder) {
  Desk desk;
  for (int i = 0; i < 10; ++i) desk.press("Shift+@");
  desk.work();
  // One look-up and one order of quantity 2, however many presses came before the increments.
  EXPECT_EQ(desk.broker.calls, (Lines{"info AAPL", "place AAPL BUY 2 LIMIT 150.26 - DAY - -"}));
}

TEST(TuiTrading, FailedLookupUsesDefaultsOnceAndAsksAgainNextTime) {
  Desk desk;
  // With a failed look-up the order still goes out at the unrounded 150.26 ask. The failure is not
  // kept: the next press looks up again and then rounds to the 0.05 step.
  desk.broker.instrument = Error::http("HTTP 500");
  desk.press("Shift+!");
  desk.work();
  desk.broker.instrument = nickel_instrument();
  desk.press("Alt+1");
  desk.work();
  EXPECT_EQ(desk.broker.calls, (Lines{"info AAPL", "place AAPL BUY 1 LIMIT 150.26 - DAY - -",
                                      "info AAPL", "place AAPL SELL 1 LIMIT 150.2 - DAY - -"}));
}

TEST(TuiTrading, BrokerAnswersAndErrorsOnTheMessageLine) {
  Desk desk;
  desk.look_up("AAPL");
  desk.broker.answer = std::string("{\"requestId\":\"r-1\"}\n");
  desk.press("Shift+X");
  desk.work();
  // With platform close on, close_position calls the broker's close with the position code and
  // symbol. An answer with only a requestId reads "accepted".
  EXPECT_EQ(desk.broker.calls.back(), "close AAPL-LONG-1 AAPL");
  EXPECT_EQ(desk.messages(), (Lines{"CLOSE AAPL position AAPL-LONG-1 (SELL 100) sent",
                                    "CLOSE AAPL position AAPL-LONG-1 (SELL 100) sent: accepted"}));

  const Error rejected = Error::http("Order rejected: HTTP 400 {\"errorCode\":\"X\"}");
  desk.broker.answer = rejected;
  desk.press("Shift+C");
  desk.work();
  // close_half goes out as a SELL 50 market order with position effect CLOSING. A failure appends
  // the error's payload to the message.
  EXPECT_EQ(desk.broker.calls.back(), "place AAPL SELL 50 MARKET - - DAY CLOSING -");
  EXPECT_EQ(desk.messages(), (Lines{"SELL 50 AAPL MARKET DAY sent",
                                    "SELL 50 AAPL MARKET DAY failed: " + rejected.payload()}));
}

TEST(TuiTrading, AnswersAsTheTraderReadsThem) {
  // An orderChainId wins over a requestId. A bare requestId or an empty answer reads "accepted".
  // Plain text loses its leading capital, text that is not JSON is shown as is, and only the first
  // line is kept.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"orderChainId": 5001000, "requestId": "gwt-uid-9970-533232"})", "order 5001000"},
      {R"({"orderId": "77"})", "order 77"},
      {R"({"requestId": "r-1"})", "accepted"},
      {"", "accepted"},
      {"Order 12 submitted", "order 12"},
      {"Order 812 cancelled", "order 812 cancelled"},
      {"{not json", "{not json"},
      {"done\nmore", "done"},
  };
  for (const auto& [answer, shown] : cases) EXPECT_EQ(answer_summary(answer), shown) << answer;
  // Said by what happened, not by the layer's kind ("config error:" for a refusal).
  EXPECT_EQ(
      failure_summary(
          Error::config("Failed to place order: 201 rejected").with_cause(Error::Cause::Refused)),
      "refused by the broker: Failed to place order: 201 rejected");
  EXPECT_EQ(
      failure_summary(Error::websocket("disconnected").with_cause(Error::Cause::Disconnected)),
      "not connected: disconnected");
  // With no cause set, only the payload is shown.
  EXPECT_EQ(failure_summary(Error::http("HTTP 500")), "HTTP 500");
}

TEST(TuiTrading, IbkrClosesWithAReducingMarketOrder) {
  Desk desk;
  desk.platform_close = false;
  desk.state.quotes.clear();  // no market data from this broker
  // Without platform close, closing the 100 long becomes a plain SELL 100 market order with no
  // position effect. Neither this press nor the refused Shift+! causes a look-up.
  desk.press("Shift+X");
  desk.press("Shift+!");
  desk.work();
  EXPECT_EQ(desk.broker.calls, (Lines{"place AAPL SELL 100 MARKET - - DAY - -"}));
  EXPECT_EQ(desk.messages(), (Lines{"SELL 100 AAPL MARKET DAY sent", "limit_buy AAPL: no quote",
                                    "SELL 100 AAPL MARKET DAY sent: order 9100"}));
}

// Each refusal adds a message and sends nothing: disconnected for a hotkey and a cancel, no
// position for MSFT, and no selected order for a null cancel.
TEST(TuiTrading, RefusalsSendNothing) {
  Desk desk;
  desk.look_up("AAPL");
  desk.broker.calls.clear();
  desk.connected = false;
  desk.press("Shift+!");
  desk.controller.cancel(&desk.state.orders[0], desk.context());
  desk.connected = true;
  desk.focused = "MSFT";
  desk.press("Shift+C");
  desk.controller.cancel(nullptr, desk.context());
  desk.work();
  EXPECT_TRUE(desk.broker.calls.empty());
  EXPECT_EQ(
      desk.messages(),
      (Lines{"limit_buy AAPL: refused while disconnected", "cancel: refused while disconnected",
             "close_half MSFT: no position", "cancel: select a working order in the orders pane"}));
  // An unbound chord is not consumed, so on_hotkey returns false.
  EXPECT_FALSE(desk.controller.on_hotkey(chord("F9"), desk.context()));
}

TEST(TuiTrading, LiveOrderWaitsForConfirmation) {
  // Both false and unknown (nullopt) count as live.
  for (const std::optional<bool> paper : {std::optional<bool>(false), std::optional<bool>()}) {
    Desk desk(paper);
    desk.look_up("AAPL");
    desk.broker.calls.clear();
    desk.press("Shift+!");
    ASSERT_TRUE(desk.controller.confirming());
    EXPECT_TRUE(desk.controller.take_jobs().empty());
    const Dialog& dialog = *desk.controller.confirmation();
    EXPECT_EQ(dialog.kind, Dialog::Kind::Confirm);
    EXPECT_EQ(dialog.title, "LIVE account 1001 (ACC): send this?");
    EXPECT_EQ(dialog.lines,
              (Lines{"Side      BUY", "Quantity  1", "Symbol    AAPL", "Type      LIMIT",
                     "Price     150.26", "TIF       DAY", "Account   1001"}));
    EXPECT_EQ(dialog.footer, "y/Enter send   any other key cancels");

    // While it is open, hotkeys are refused.
    desk.press("Alt+1");
    desk.controller.on_confirm_key(chord("y"), desk.context());
    EXPECT_FALSE(desk.controller.confirming());
    EXPECT_FALSE(desk.controller.confirmation().has_value());
    desk.work();
    EXPECT_EQ(desk.broker.calls, (Lines{"place AAPL BUY 1 LIMIT 150.26 - DAY - -"}));
    EXPECT_EQ(desk.messages(),
              (Lines{"limit_sell AAPL: a confirmation is open", "BUY 1 AAPL LIMIT 150.26 DAY sent",
                     "BUY 1 AAPL LIMIT 150.26 DAY sent: order 9100"}));

    // Closed by something else taking the screen: nothing sent.
    desk.press("Shift+X");
    ASSERT_TRUE(desk.controller.confirming());
    // dismiss closes the confirmation without sending and reports "not sent".
    desk.controller.dismiss(desk.context());
    EXPECT_FALSE(desk.controller.confirming());
    EXPECT_TRUE(desk.controller.take_jobs().empty());
    EXPECT_EQ(desk.messages(), Lines{"CLOSE AAPL position AAPL-LONG-1 (SELL 100): not sent"});
  }
}

TEST(TuiTrading, LiveConfirmationKeys) {
  struct Case {
    const char* key;
    bool sends;
  };
  // Only Enter and lowercase y send. Uppercase Y, Alt+y and even a hotkey close the dialog unsent.
  const Case cases[] = {{"Enter", true}, {"y", true},      {"Esc", false},
                        {"Y", false},    {"Alt+y", false}, {"Shift+!", false}};
  for (const Case& c : cases) {
    Desk desk(false);
    desk.look_up("AAPL");
    desk.broker.calls.clear();
    // Drains the messages from the look-up and setup so only this case's messages remain.
    desk.messages();
    desk.press("Shift+C");
    ASSERT_TRUE(desk.controller.confirming());
    desk.controller.on_confirm_key(chord(c.key), desk.context());
    EXPECT_FALSE(desk.controller.confirming()) << c.key;
    desk.work();
    if (c.sends) {
      EXPECT_EQ(desk.broker.calls, Lines{"place AAPL SELL 50 MARKET - - DAY CLOSING -"}) << c.key;
    } else {
      EXPECT_TRUE(desk.broker.calls.empty()) << c.key;
      EXPECT_EQ(desk.messages(), Lines{"SELL 50 AAPL MARKET DAY: not sent"}) << c.key;
    }
  }
}

TEST(TuiTrading, CancelOfTheSelectedOrder) {
  Desk desk;
  const Order& order = desk.state.orders[0];
  desk.controller.cancel(&order, desk.context());
  // The second cancel of the same order is refused while the first is in flight.
  desk.controller.cancel(&order, desk.context());
  desk.work();
  EXPECT_EQ(desk.broker.calls, Lines{"cancel 1001 800"});
  EXPECT_EQ(desk.messages(),
            (Lines{"CANCEL order 800 (AAPL BUY 50 LIMIT 149.00 DAY) sent",
                   "cancel order 800: order in flight",
                   "CANCEL order 800 (AAPL BUY 50 LIMIT 149.00 DAY) sent: order 9100"}));

  // Live: the cancel is confirmed like an order; cancel_all lists every order.
  Desk live(false, {{"F5", "cancel_all", std::nullopt, std::nullopt}});
  Order second = working_order();
  second.order_chain_id = "801";
  live.state.orders.push_back(second);
  // The live cancel_all gathers one cancel per working order into a single confirmation.
  live.press("F5");
  ASSERT_TRUE(live.controller.confirming());
  EXPECT_EQ(live.controller.confirmation()->lines,
            (Lines{"CANCEL order 800 (AAPL BUY 50 LIMIT 149.00 DAY)",
                   "CANCEL order 801 (AAPL BUY 50 LIMIT 149.00 DAY)"}));
  live.controller.on_confirm_key(chord("Enter"), live.context());
  live.work();
  EXPECT_EQ(live.broker.calls, (Lines{"cancel 1001 800", "cancel 1001 801"}));
}

// Sends the confirmation with "y".
void confirm(Desk& desk) {
  desk.controller.on_confirm_key(chord("y"), desk.context());
}

// The gate sees every batch on its way to the worker, paper or confirmed live,
// and a refusal keeps the whole batch back without leaving anything in flight.
TEST(TuiTrading, OrderGateRefusalSendsNothing) {
  for (const bool paper : {true, false}) {
    const std::vector<HotkeyBinding> bindings{{"F4", "limit_buy", 1.0, std::nullopt},
                                              {"F5", "cancel_all", std::nullopt, std::nullopt}};
    Desk desk(paper, bindings);
    Order second = working_order();
    second.order_chain_id = "801";
    desk.state.orders.push_back(second);
    std::vector<std::size_t> batches;
    // Replaces the controller the Desk built with one wired to the counting gate; the bindings are
    // unchanged.
    desk.controller =
        TradingController(*validate_hotkeys(bindings),
                          OrderGate([&](const GateQuestion& q) -> std::optional<std::string> {
                            // Records each batch's size and refuses any batch that starts with a
                            // new order.
                            batches.push_back(q.requests.size());
                            if (std::holds_alternative<PlaceOrder>(q.requests.front()))
                              return "rule broken (1 > 0)";
                            return std::nullopt;
                          }));
    desk.look_up("AAPL");
    desk.broker.calls.clear();
    for (int i = 0; i < 2; ++i) {
      desk.press("F4");
      // On a live account the confirmation is answered first, so the gate judges the batch after
      // it is confirmed.
      if (!paper) confirm(desk);
    }
    desk.press("F5");
    if (!paper) confirm(desk);
    desk.work();
    EXPECT_EQ(desk.broker.calls, (Lines{"cancel 1001 800", "cancel 1001 801"})) << paper;
    // Each limit_buy is a batch of one. cancel_all is one batch of two, and it passes.
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 1, 2})) << paper;
    const Lines messages = desk.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "limit_buy AAPL: rule broken (1 > 0)") << paper;
    // The second press is refused by the gate again rather than reported as in flight, so the
    // first refusal left nothing in flight.
    EXPECT_EQ(messages[1], "limit_buy AAPL: rule broken (1 > 0)") << paper;
  }
}

TEST(TuiTrading, HelpShowsEachBindingAndWhatItDoesNow) {
  Desk desk;
  desk.look_up("AAPL");
  const Lines lines = desk.controller.help_lines(desk.context());
  ASSERT_GE(lines.size(), 9u);
  // A header line, one line per binding with its parameters and the order it would produce right
  // now, then a note on how the account sends.
  EXPECT_EQ(lines[0], "Hotkeys: what each does now for AAPL");
  EXPECT_EQ(lines[1],
            "  Shift+!    limit_buy      quantity 1                    BUY 1 AAPL LIMIT "
            "150.26 DAY");
  // The sell price is the 150.24 bid less the 0.05 offset.
  EXPECT_EQ(lines[3],
            "  Alt+1      limit_sell     quantity 1  price_offset 0.05 SELL 1 AAPL "
            "LIMIT 150.19 DAY");
  EXPECT_EQ(lines[5],
            "  Shift+C    close_half                                   SELL 50 AAPL "
            "MARKET DAY");
  EXPECT_EQ(lines[6],
            "  Shift+X    close_position                               CLOSE AAPL "
            "position AAPL-LONG-1 (SELL 100)");
  EXPECT_EQ(lines[7], "Paper account: orders are sent at once.");
  // lines[9] starts the list of the app's own keys, and "q quit" is the last of them.
  EXPECT_EQ(lines[9], "Keys");
  EXPECT_EQ(lines.back(), "  q          quit");

  desk.state.quotes.clear();
  desk.focused = "TSLA";
  const Lines tsla = desk.controller.help_lines(desk.context());
  // Without a quote or a position, each binding shows the refusal it would get.
  EXPECT_EQ(tsla[1], "  Shift+!    limit_buy      quantity 1                    refused: no quote");
  EXPECT_EQ(tsla[5],
            "  Shift+C    close_half                                   refused: no "
            "position");
  // Looking is not doing: the help sends nothing and asks for nothing.
  EXPECT_TRUE(desk.controller.take_jobs().empty());
  EXPECT_TRUE(desk.controller.take_lookups().empty());

  // A live desk with no bindings explains the empty list and still describes how live orders are
  // confirmed.
  Desk none(false, {});
  const Dialog help = none.controller.help(none.context());
  EXPECT_EQ(help.kind, Dialog::Kind::Help);
  EXPECT_EQ(help.lines[0], "No hotkeys configured ([[hotkeys]] is empty).");
  EXPECT_EQ(help.lines[1],
            "LIVE account: every order and cancel asks first (y/Enter sends, any other key "
            "cancels).");
}

}  // namespace
}  // namespace lodestar::tui
