// The trading desk inside the app: keys through App::handle_chord, broker calls
// on the real worker thread, answers back through App::pump.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "keys/key_map.hpp"
#include "lodestar/core/channel.hpp"
#include "trading/trading_desk.hpp"

namespace lodestar::tui {
namespace {

using Clock = std::chrono::steady_clock;

// A broker double that writes each call it receives as a line of text. Calls arrive on the app's
// worker thread while the test thread reads them, so every read and write of the list goes through
// the mutex.
class DeskHandle : public BrokerHandle {
 public:
  Result<std::string> place_order(const NewOrder& o) override {
    // The flag is one-shot: exchange(false) both reads it and clears it, so only the next
    // place_order throws. It throws before record runs, so the failed call leaves no trace in
    // calls() or trades().
    if (throw_next.exchange(false)) throw std::runtime_error("library threw");
    // Produces lines such as "place AAPL BUY 1 LIMIT 150.26 DAY". A missing limit price prints as
    // "-", so a market sell reads "place AAPL SELL 50 MARKET - DAY".
    record("place " + o.symbol + " " + o.side + " " + fmt::format("{}", o.quantity) + " " +
           o.order_type + " " + (o.limit_price ? fmt::format("{}", *o.limit_price) : "-") + " " +
           o.time_in_force);
    // This same answer comes back for every order; the app shows it as "order 7" on the message
    // line.
    return std::string("Order 7 submitted");
  }
  Result<std::string> cancel_order(const std::string& account, const std::string& id) override {
    record("cancel " + account + " " + id);
    return std::string("Order " + id + " cancelled");
  }
  Result<std::string> close_position(const std::string& code, const std::string& symbol) override {
    record("close " + code + " " + symbol);
    return std::string("closed");
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string& symbol) override {
    // Lookups are recorded too, so a test can see whether the instrument was fetched before the
    // order and how many times.
    record("info " + symbol);
    Instrument i;
    i.symbol = symbol;
    i.price_increment = 0.01;
    return i;
  }
  Status switch_account(const std::string&) override { return {}; }
  std::string broker_name() const override { return "dxtrade"; }

  // Atomic because the test thread sets it and the worker thread reads and clears it.
  std::atomic<bool> throw_next{false};

  // Returns a copy taken under the lock, so the caller can inspect it while the worker keeps
  // appending.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Every call except instrument lookups. rfind(prefix, 0) == 0 is a starts-with test. Dropping
  // the "info" lines keeps expectations independent of whether the focus lookup has already run.
  std::vector<std::string> trades() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (c.rfind("info", 0) != 0) out.push_back(c);
    }
    return out;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Mutable so the const readers can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A streamer that starts nothing. start() hands the receiver back together with a
// default-constructed, non-joinable std::thread. The app therefore gets a stream on which only the
// test's sender could ever deliver events.
class QuietStreamer : public BrokerStreamer {
 public:
  explicit QuietStreamer(EventReceiver events) : events_(std::move(events)) {}
  // Rvalue-qualified, so it can only be called on an expiring streamer; it moves the receiver out.
  Result<std::pair<EventReceiver, std::thread>> start() && override {
    return std::pair<EventReceiver, std::thread>(std::move(events_), std::thread());
  }

 private:
  EventReceiver events_;
};

// The one world every app test starts from: account 1001, AAPL quoted 150.24 / 150.26, a long
// position of 100, and a working buy limit 812 at 149. The expected strings follow from it: a buy
// limit at the 150.26 ask, a full close of SELL 100, a half close of SELL 50.
AppState desk_state(bool paper) {
  AppState state;
  Account account;
  account.id = "1001";
  account.paper_money = paper;
  state.current_account = account;
  state.accounts = {account};
  state.connected = true;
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
  Order o;
  o.account = "1001";
  o.order_id = "812";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.quantity = 50;
  o.limit_price = 149;
  state.orders = {o};
  return state;
}

// Milliseconds since the Unix epoch on the system clock. The app receives it alongside the
// steady-clock time point.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An app with the default hotkeys on a quiet stream.
struct Screen {
  // Members are built in declaration order, so worker already exists when session takes it by
  // reference.
  explicit Screen(bool paper)
      : handle(std::make_shared<DeskHandle>()),
        session(
            Config{},
            [](const Config&) -> Result<BrokerSession> {
              // The reconnect factory always fails, so the only broker session is the one adopted
              // below.
              return Error::websocket("no reconnect here");
            },
            worker),
        keys(*KeyMap::build(default_hotkeys())),
        desk(keys.hotkeys()) {
    // The sending end is kept for the screen's lifetime and nothing is ever sent on it. The
    // receiving end goes to the streamer.
    auto [tx, rx] = make_channel<BrokerEvent>();
    sender.emplace(std::move(tx));
    session.set_end_wait(std::chrono::milliseconds(1));
    // adopt returns a Result, and value() below is taken without a check, so adoption must
    // succeed.
    auto state = session.adopt(
        BrokerSession{desk_state(paper), handle, std::make_unique<QuietStreamer>(std::move(rx))});
    AppOptions options;
    options.keys = keys;
    app.emplace(session, worker, std::move(options));
    // The desk's hooks are installed before start, so the first focus and its instrument lookup
    // already go through the desk.
    app->set_desk(desk.hooks());
    app->start(std::move(state).value(), wall_ms());
  }
  // Tears the app down before the desk, keys, session and worker it was built on.
  ~Screen() { app.reset(); }

  void key(const char* written, std::int64_t now_ms = wall_ms()) {
    // parse_chord's result is dereferenced unchecked, so the written chord must be valid.
    app->handle_chord(*parse_chord(written), Clock::now(), now_ms);
  }
  // Pumps the app until `done` holds (generous limit for a loaded machine).
  template <class Done>
  bool pump_until(Done done) {
    // Each round pumps the app once and then sleeps 2 ms so the worker thread gets to run. The
    // loop gives up and reports false after 20 seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      app->pump(Clock::now(), wall_ms());
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::string message() const {
    // Returns an empty string when no message is shown.
    return app->model().message ? app->model().message->text : std::string();
  }

  // Declared first because session is constructed with a reference to it.
  Worker worker;
  std::shared_ptr<DeskHandle> handle;
  Session session;
  KeyMap keys;
  TradingDesk desk;
  std::optional<EventSender> sender;
  std::optional<App> app;
};

TEST(TuiTradingDesk, PaperHotkeyReachesTheBrokerAndItsAnswerTheMessageLine) {
  Screen screen(true);
  // Shift+! is the default limit_buy of quantity 1. On a paper account it goes out at once, priced
  // at the 150.26 ask.
  screen.key("Shift+!");
  ASSERT_TRUE(screen.pump_until([&] {
    return screen.message() == "BUY 1 AAPL LIMIT 150.26 DAY sent: order 7";
  })) << screen.message();
  EXPECT_EQ(screen.handle->trades(), std::vector<std::string>{"place AAPL BUY 1 LIMIT 150.26 DAY"});
}

// The focus looks its symbol's instrument up, so the first hotkey on it goes
// out at once: no look-up between the key and the order.
TEST(TuiTradingDesk, FocusLooksUpTheInstrumentSoTheFirstHotkeyGoesOutAtOnce) {
  Screen screen(true);
  // Waits until the app's own focus lookup has filled its instrument cache.
  ASSERT_TRUE(screen.pump_until([&] { return screen.app->instruments().find("AAPL") != nullptr; }));
  screen.key("Shift+!");
  // The "sent" line appears synchronously inside handle_chord. The broker's answer (": order 7")
  // only arrives on a later pump.
  EXPECT_EQ(screen.message(), "BUY 1 AAPL LIMIT 150.26 DAY sent");
  ASSERT_TRUE(screen.pump_until([&] { return !screen.handle->trades().empty(); }));
  // Exactly one lookup, and it comes before the order.
  EXPECT_EQ(screen.handle->calls(),
            (std::vector<std::string>{"info AAPL", "place AAPL BUY 1 LIMIT 150.26 DAY"}));
}

// A broker call that throws still answers: the trader is told, and the hotkey
// is not left "in flight" for the rest of the session.
TEST(TuiTradingDesk, ThrowingCallAnswersAsFailureAndTheHotkeyWorksAgain) {
  Screen screen(true);
  screen.handle->throw_next = true;
  screen.key("Shift+!");
  ASSERT_TRUE(screen.pump_until([&] {
    return screen.message() ==
           "BUY 1 AAPL LIMIT 150.26 DAY failed: the broker call threw: library threw";
  })) << screen.message();
  // A second press reaching the broker shows the failed first one was released. trades() holds one
  // entry because the throwing call was never recorded.
  screen.key("Shift+!");
  ASSERT_TRUE(screen.pump_until([&] {
    return screen.message() == "BUY 1 AAPL LIMIT 150.26 DAY sent: order 7";
  })) << screen.message();
  EXPECT_EQ(screen.handle->trades(), std::vector<std::string>{"place AAPL BUY 1 LIMIT 150.26 DAY"});
}

TEST(TuiTradingDesk, LiveConfirmationSendsOnYAndEscRefuses) {
  Screen screen(false);
  // On a live account, Shift+C (close_half of the 100 long) opens a confirmation rather than
  // sending.
  screen.key("Shift+C");
  ASSERT_TRUE(screen.pump_until([&] {
    const auto& d = screen.app->model().dialog;
    return d && d->kind == Dialog::Kind::Confirm;
  }));
  EXPECT_EQ(screen.app->model().dialog->lines.front(), "Side      SELL");
  screen.app->model().dialog->armed = true;  // its frame is out
  screen.key("y");
  EXPECT_FALSE(screen.app->model().dialog.has_value());
  ASSERT_TRUE(screen.pump_until([&] { return !screen.handle->trades().empty(); }));
  // A market order has no limit price, hence the "-".
  EXPECT_EQ(screen.handle->trades(), std::vector<std::string>{"place AAPL SELL 50 MARKET - DAY"});

  // Esc refuses: nothing more is sent.
  screen.key("Shift+X");
  // Shift+X (close_position) on the live account opens a second confirmation.
  ASSERT_TRUE(screen.app->model().dialog.has_value());
  screen.app->model().dialog->armed = true;
  screen.key("Esc");
  EXPECT_FALSE(screen.app->model().dialog.has_value());
  // Esc closes the dialog, and the message line reports the order as not sent.
  EXPECT_EQ(screen.message(), "CLOSE AAPL position AAPL-LONG-1 (SELL 100): not sent");
}

TEST(TuiTradingDesk, CancelKeyAndHelp) {
  Screen screen(true);
  // With the orders pane focused, "c" cancels order 812, the only order in the state.
  screen.app->model().focused_pane = Pane::Orders;
  screen.key("c");
  ASSERT_TRUE(screen.pump_until([&] {
    return screen.message() ==
           "CANCEL order 812 (AAPL BUY 50 LIMIT 149.00) sent: order 812 cancelled";
  })) << screen.message();
  // The cancel carries the order's account and id.
  EXPECT_EQ(screen.handle->trades(), std::vector<std::string>{"cancel 1001 812"});

  // "?" opens help; "j" moves its scroll by one and Esc closes it.
  screen.key("?");
  ASSERT_TRUE(screen.app->model().dialog.has_value());
  EXPECT_EQ(screen.app->model().dialog->kind, Dialog::Kind::Help);
  screen.key("j");
  EXPECT_EQ(screen.app->model().dialog->scroll, 1u);
  screen.key("Esc");
  EXPECT_FALSE(screen.app->model().dialog.has_value());
}

}  // namespace
}  // namespace lodestar::tui
