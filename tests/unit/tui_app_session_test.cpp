// The screen's logic without a terminal: a stub broker records the calls the
// worker makes, a stub stream feeds events, and the app is pumped as the loop
// would. Covers the subscriptions (start, focus, reconnect), events folded
// into the model, `/` with its look-up and the watch-list file, `d`, the
// reconnection with back-off and its stop on a login refusal, and quitting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "broker/session.hpp"
#include "broker/worker.hpp"

using namespace lodestar;
using namespace lodestar::tui;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A broker handle for these tests. Order, cancel and close calls return an error, since these
// tests do not use them. Look-ups and subscriptions are recorded as strings, guarded by a mutex
// because the test reads the list while calls are recorded.
class StubHandle : public BrokerHandle {
 public:
  Result<std::string> place_order(const NewOrder&) override {
    return Error::http("not in this test");
  }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return Error::http("not in this test");
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return Error::http("not in this test");
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string& symbol) override {
    record("info " + symbol);
    // This failure text is what the `/nope` test expects to find on the message line.
    if (symbol == "NOPE") return Error::http("HTTP 404 unknown symbol NOPE");
    Instrument instrument;
    instrument.symbol = symbol;
    return instrument;
  }
  Status switch_account(const std::string&) override { return {}; }
  Status subscribe_quotes(const std::vector<std::string>& symbols) override {
    record("quotes " + join(symbols));
    return {};
  }
  // Recorded as "depth +added -removed". For example, moving the focus from AAPL to MSFT records
  // "depth +MSFT -AAPL".
  Status subscribe_depth(const std::vector<std::string>& add,
                         const std::vector<std::string>& remove) override {
    record("depth +" + join(add) + " -" + join(remove));
    return {};
  }
  Status subscribe_timeandsale(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override {
    record("tas +" + join(add) + " -" + join(remove));
    return {};
  }
  std::string broker_name() const override { return "stub"; }
  bool streams_market_data() const override { return true; }
  // As an adapter does, disconnect() ends the stream.
  void disconnect() override {
    // The flag is set before the stream ends, so a test that sees the disconnected link state also
    // sees the flag.
    disconnected = true;
    if (end_stream) end_stream();
  }
  // Set by StubSession::make to drop that session's stream slot.
  std::function<void()> end_stream;

  // Returns a copy taken under the lock, so callers scan it without holding the mutex.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool saw(const std::string& call) const { return count(call) > 0; }
  long count(const std::string& call) const {
    auto all = calls();
    return std::count(all.begin(), all.end(), call);
  }
  std::atomic<bool> disconnected{false};

 private:
  // Joins with commas; an empty list gives "".
  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
    return out;
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The test holds the sending end; dropping it ends the "stream".
struct StreamSlot {
  // Guards sender, because the test sends events while disconnect() or the test itself may drop
  // it.
  std::mutex mutex;
  std::optional<EventSender> sender;
  void send(BrokerEvent event) {
    std::lock_guard lock(mutex);
    // Events sent after drop() are discarded silently.
    if (sender) sender->send(std::move(event));
  }
  void drop() {
    std::lock_guard lock(mutex);
    sender.reset();
  }
};

class StubStreamer : public BrokerStreamer {
 public:
  explicit StubStreamer(std::shared_ptr<StreamSlot> slot) : slot_(std::move(slot)) {}
  // Opens a channel and parks its sending end in the shared slot. It returns the receiving end
  // with a thread that ends at once. The stream ends only when the slot drops the sender.
  Result<std::pair<EventReceiver, std::thread>> start() && override {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender.emplace(std::move(sender));
    }
    return std::pair<EventReceiver, std::thread>(std::move(receiver), std::thread([] {}));
  }

 private:
  std::shared_ptr<StreamSlot> slot_;
};

// Pairs one recording handle with one stream slot. Each make() builds a session over them, with
// the handle's disconnect() wired to drop the slot.
struct StubSession {
  std::shared_ptr<StubHandle> handle = std::make_shared<StubHandle>();
  std::shared_ptr<StreamSlot> stream = std::make_shared<StreamSlot>();
  BrokerSession make(AppState state = {}) {
    // The shared_ptr is captured by copy, so the slot stays alive as long as the handle holds the
    // lambda.
    handle->end_stream = [stream = stream] { stream->drop(); };
    return BrokerSession{std::move(state), handle, std::make_unique<StubStreamer>(stream)};
  }
};

// A position in account A1 whose code is the symbol plus "-1".
Position position(const std::string& symbol, double quantity) {
  Position p;
  p.account_id = "A1";
  p.position_key = PositionKey{};
  p.position_key->position_code = symbol + "-1";
  p.symbol = symbol;
  p.quantity = quantity;
  return p;
}

// The account and a 100-share position are applied as events, so the state is built through the
// same apply() path that live updates take. A1 is the current account.
AppState state_with_position(const std::string& symbol) {
  AppState state;
  Account account;
  account.id = "A1";
  state.apply(event::AccountsUpdated{{account}, account});
  state.apply(event::PositionsSnapshot{"A1", {position(symbol, 100)}});
  return state;
}

// Wall-clock milliseconds for the app's event-time parameters; the steady clock is used for
// deadlines.
std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TuiAppSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named by pid and test name, so watch-list files never
    // collide.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tui_app_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The app goes first, because it was built over references to the session and the worker.
    app_.reset();
    session_.reset();
    worker_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A session over `first`; later connects hand out `next` (or its error).
  void open(StubSession& first, AppState state, std::vector<std::string> flags = {}) {
    // The worker is made first because the session is given a reference to it.
    worker_ = std::make_unique<Worker>();
    // A short back-off keeps reconnects fast in these tests. The login test sleeps 300 ms, which
    // is beyond its 200 ms cap.
    Backoff quick{20ms, 200ms};
    session_ = std::make_unique<Session>(
        Config{},
        [this](const Config&) -> Result<BrokerSession> {
          ++connects_;
          if (refuse_with_) return *refuse_with_;
          if (next_state_) return next_.make(*next_state_);
          AppState fresh = state_with_position("AAPL");
          fresh.apply(event::PositionsSnapshot{"A1", {position("AAPL", 100), position("TSLA", 5)}});
          return next_.make(std::move(fresh));
        },
        *worker_, quick);
    session_->set_end_wait(2000ms);
    // The first session is adopted directly, not through the factory, so connects_ counts
    // reconnects only.
    auto adopted = session_->adopt(first.make(std::move(state)));
    ASSERT_TRUE(adopted.ok());
    AppOptions options;
    options.watch_flags = std::move(flags);
    options.watchlist_file = file();
    app_ = std::make_unique<App>(*session_, *worker_, options);
    app_->start(std::move(adopted).value(), epoch_ms());
  }

  std::filesystem::path file() const { return dir_ / "watchlist"; }

  // Pumps as the loop does until `done` holds (generous limit for a busy machine).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      // Both clocks are passed, as the main loop would pass them.
      app_->pump(Clock::now(), epoch_ms());
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  void keys(std::u32string typed) {
    for (char32_t c : typed) {
      // A newline becomes the Enter key; every other code point is typed as a character.
      const Chord chord = c == U'\n' ? Chord::named(SpecialKey::Enter) : Chord::character(c);
      app_->handle_chord(chord, Clock::now(), epoch_ms());
    }
  }

  std::string message() const {
    return app_->model().message ? app_->model().message->text : std::string();
  }

  std::filesystem::path dir_;
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<App> app_;
  // Every reconnect builds its session from next_, so all reconnected sessions share next_.handle,
  // which the tests inspect.
  StubSession next_;
  std::optional<Error> refuse_with_;
  std::optional<AppState> next_state_;  // the next connect's first state, when set
  std::atomic<int> connects_{0};
};

TEST_F(TuiAppSession, SubscribesAtStartAndMovesDepthWithTheFocus) {
  StubSession broker;
  // The watch list is the position's AAPL plus the MSFT flag, and the focus starts on AAPL.
  open(broker, state_with_position("AAPL"), {"MSFT"});
  EXPECT_EQ(app_->model().focused_symbol, "AAPL");
  // Quotes and the focused symbol's depth and prints go out as separate worker
  // jobs: wait for both, then check that neither went out twice.
  ASSERT_TRUE(pump_until(
      [&] { return broker.handle->saw("tas +AAPL -") && broker.handle->saw("quotes AAPL,MSFT"); }));
  EXPECT_TRUE(broker.handle->saw("depth +AAPL -"));
  // Each subscription must go out exactly once, even though quotes and the depth/prints
  // subscriptions go out as separate jobs.
  EXPECT_EQ(broker.handle->count("quotes AAPL,MSFT"), 1);
  EXPECT_EQ(broker.handle->count("tas +AAPL -"), 1);

  // j moves to the second row and Enter focuses it, so depth and prints move from AAPL to MSFT.
  keys(U"j\n");  // the second watch-list row, focused
  EXPECT_EQ(app_->model().focused_symbol, "MSFT");
  ASSERT_TRUE(pump_until([&] { return broker.handle->saw("tas +MSFT -AAPL"); }));
  EXPECT_TRUE(broker.handle->saw("depth +MSFT -AAPL"));
}

TEST_F(TuiAppSession, EventsReachTheModelAndOnlyTheFocusedBookIsKept) {
  StubSession broker;
  open(broker, state_with_position("AAPL"));
  PriceQuote quote;
  quote.symbol = "AAPL";
  quote.bid = 10.0;
  quote.ask = 10.2;
  broker.stream->send(event::QuoteUpdated{quote});
  // The TSLA book is sent, but only the focused AAPL book may be kept.
  broker.stream->send(event::DepthUpdated{"TSLA", {DepthLevel{9.0, 5, {}}}, {}});
  broker.stream->send(event::DepthUpdated{"AAPL", {DepthLevel{10.0, 7, {}}}, {}});
  broker.stream->send(event::TimeAndSaleTrade{"AAPL", "Q", 1, 10.2, 100});
  broker.stream->send(event::OrderRejected{"R1", "AAPL", "not enough buying power"});
  ASSERT_TRUE(pump_until([&] { return app_->model().prints.size() == 1; }));
  EXPECT_EQ(app_->model().quote_received_ms.count("AAPL"), 1u);
  ASSERT_TRUE(app_->model().depth.has_value());
  EXPECT_EQ(app_->model().depth->symbol, "AAPL");
  // The print at 10.2 equals the ask of 10.2, so it is classed as at the ask.
  EXPECT_EQ(app_->model().prints.newest(0).side, PrintSide::AtAsk);
  EXPECT_EQ(message(), "Order rejected (AAPL): not enough buying power");
  EXPECT_TRUE(app_->model().last_event_ms.has_value());
}

TEST_F(TuiAppSession, AddedSymbolIsLookedUpSubscribedAndSavedAndUnknownOneRefused) {
  StubSession broker;
  open(broker, state_with_position("AAPL"));
  // The lowercase input is looked up as NVDA. Only after the look-up succeeds is it added, saved
  // and subscribed.
  keys(U"/nvda\n");
  ASSERT_TRUE(pump_until([&] { return message() == "NVDA added"; }));
  EXPECT_TRUE(broker.handle->saw("info NVDA"));
  EXPECT_TRUE(app_->model().watch.contains("NVDA"));
  // The file holds only symbols added by the trader, not AAPL, which is on the list from the
  // position.
  EXPECT_EQ(read_file(file()), "NVDA\n");
  ASSERT_TRUE(pump_until([&] { return broker.handle->saw("quotes AAPL,NVDA"); }));

  keys(U"/nope\n");
  // A failed look-up reports the symbol followed by the broker's error, and leaves both the list
  // and the file as they were.
  ASSERT_TRUE(pump_until([&] { return message().find("NOPE:") == 0; }));
  EXPECT_NE(message().find("HTTP 404 unknown symbol NOPE"), std::string::npos);
  EXPECT_FALSE(app_->model().watch.contains("NOPE"));
  EXPECT_EQ(read_file(file()), "NVDA\n");

  // `d` on the selected row (NVDA is the second) takes it off the list and the file.
  keys(U"jd");
  EXPECT_FALSE(app_->model().watch.contains("NVDA"));
  EXPECT_EQ(read_file(file()), "");
}

TEST_F(TuiAppSession, UnreadableWatchListFileIsReportedAndNeverOverwritten) {
  {
    std::ofstream out(file());
    out << "AAPL\nnot a symbol\n";
  }
  StubSession broker;
  open(broker, state_with_position("AAPL"));
  EXPECT_NE(message().find("line 2"), std::string::npos) << message();
  keys(U"/nvda\n");
  ASSERT_TRUE(pump_until([&] { return message().find("watch list not saved") == 0; }));
  // Adding a symbol reports "watch list not saved" and keeps the unreadable file byte for byte.
  EXPECT_EQ(read_file(file()), "AAPL\nnot a symbol\n");
}

TEST_F(TuiAppSession, LostStreamReconnectsWithAFreshStateAndSubscribesAgain) {
  StubSession broker;
  open(broker, state_with_position("AAPL"));
  ASSERT_TRUE(pump_until([&] { return broker.handle->saw("tas +AAPL -"); }));

  // Dropping the sender ends the stream. The session disconnects the old handle and clears it
  // before reconnecting through the factory.
  broker.stream->drop();
  ASSERT_TRUE(pump_until([&] { return session_->link() == LinkState::Disconnected; }));
  EXPECT_TRUE(broker.handle->disconnected);
  EXPECT_EQ(session_->handle(), nullptr);

  ASSERT_TRUE(pump_until([&] { return message() == "reconnected"; }));
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(session_->handle(), next_.handle);
  // The new session's state, with AAPL and TSLA, replaces the old one.
  EXPECT_EQ(app_->model().state->positions.size(), 2u);  // the new session's own state
  ASSERT_TRUE(pump_until(
      [&] { return next_.handle->saw("tas +AAPL -") && next_.handle->saw("quotes AAPL,TSLA"); }));
  EXPECT_TRUE(next_.handle->saw("depth +AAPL -"));
  // The subscriptions go to the new handle once each, and the quote list now includes TSLA from
  // the new positions.
  EXPECT_EQ(next_.handle->count("quotes AAPL,TSLA"), 1);
  EXPECT_EQ(next_.handle->count("tas +AAPL -"), 1);
}

// A fill made while the stream was down: the new session's order list shows
// it filled, the message line says so and the panes show the new session's
// positions. The broker's own report after its link came back (TWS 1101/1102)
// reaches the message line the same way.
TEST_F(TuiAppSession, WhatFilledWhileDisconnectedIsTold) {
  StubSession broker;
  Order working;
  working.account = "A1";
  working.order_id = "812";
  working.instrument = "AAPL";
  working.side = "BUY";
  working.quantity = 100;
  working.order_type = "LIMIT";
  working.status = "WORKING";
  AppState before = state_with_position("AAPL");
  before.apply(event::OrdersSnapshot{"A1", {working}});
  open(broker, std::move(before));
  ASSERT_TRUE(pump_until([&] { return broker.handle->saw("tas +AAPL -"); }));

  Order filled = working;
  filled.status = "FILLED";
  filled.filled_quantity = 100;
  filled.average_price = 150.26;
  AppState after = state_with_position("AAPL");
  after.apply(event::PositionsSnapshot{"A1", {position("AAPL", 200)}});
  after.apply(event::OrdersSnapshot{"A1", {filled}});
  // The reconnect delivers a state where order 812 is FILLED at 150.26 and the position has grown
  // to 200.
  next_state_ = after;
  broker.stream->drop();
  ASSERT_TRUE(pump_until([&] {
    return message() == "while disconnected: BUY 100 AAPL filled at 150.26";
  })) << message();
  EXPECT_EQ(connects_, 1);
  ASSERT_EQ(app_->model().state->positions.size(), 1u);
  EXPECT_EQ(app_->model().state->positions[0].quantity, 200);

  Fill fill{"e9", "813", "TSLA", "SELL", 5, 201.5};
  // A report sent by the new stream after the reconnect also reaches the message line.
  next_.stream->send(event::WhileDisconnected{{fill}, {}, {}});
  ASSERT_TRUE(pump_until([&] {
    return message() == "while disconnected: SELL 5 TSLA filled at 201.5";
  })) << message();
}

TEST_F(TuiAppSession, LoginRefusalStopsTheRetriesUntilTheTraderAsks) {
  StubSession broker;
  open(broker, state_with_position("AAPL"));
  // Every reconnect from now on fails with a login error.
  refuse_with_ = Error::login_failed("Login failed: bad password");
  broker.stream->drop();
  ASSERT_TRUE(pump_until([&] { return !session_->stopped_reason().empty(); }));
  EXPECT_NE(message().find("not retrying"), std::string::npos) << message();
  // After a login failure only the one attempt is made, and no back-off brings another.
  EXPECT_EQ(connects_, 1);
  std::this_thread::sleep_for(300ms);  // beyond every back-off of this test
  app_->pump(Clock::now(), epoch_ms());
  EXPECT_EQ(connects_, 1);

  refuse_with_.reset();
  // r asks for a connect again. Once it succeeds, the stopped reason is cleared.
  keys(U"r");
  ASSERT_TRUE(pump_until([&] { return session_->connected(); }));
  EXPECT_EQ(connects_, 2);
  EXPECT_TRUE(session_->stopped_reason().empty());
}

TEST(TuiBackoff, DoublesFromOneSecondUpToThirty) {
  const Backoff backoff;
  // The default back-off doubles from 1 s and caps at 30 s: attempt 5 would be 32000 ms, so it is
  // cut to 30000 ms.
  const long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (unsigned i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(backoff.after(i).count(), expected[i]) << "attempt " << i;
  }
  // A login failure and the live-account guard stop the retries. Websocket errors and connect
  // errors keep them going.
  EXPECT_TRUE(stops_retries(Error::login_failed("x")));
  EXPECT_TRUE(stops_retries(Error::live_account_guard("A1", false)));
  EXPECT_FALSE(stops_retries(Error::websocket("x")));
  EXPECT_FALSE(stops_retries(Error::config("Failed to connect to TWS/Gateway")));
}

TEST_F(TuiAppSession, QuitOnlyAfterYes) {
  StubSession broker;
  open(broker, AppState{});
  // q opens a confirmation dialog. n closes it without quitting, and only q followed by y quits.
  keys(U"qn");
  EXPECT_FALSE(app_->quit_requested());
  EXPECT_FALSE(app_->model().dialog.has_value());
  keys(U"qy");
  EXPECT_TRUE(app_->quit_requested());
}

}  // namespace
