// The IBKR adapter over the real TWS socket client against the fake TWS:
// snapshots decoded from the wire, the streamer threads with short intervals,
// orders, cancels and lookups, and the end of every thread on disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fake_tws.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;
using lodestar::testing::FakeTws;

// Upper bound for every wait in these tests, so a broken adapter fails the test instead of hanging
// it.
constexpr auto kPatience = 20s;

// Reads the whole scenario file as text, which FakeTws::start uses to script the fake gateway's
// replies.
std::string session_scenario() {
  std::ifstream in(std::string(LODESTAR_TESTS_DIR) + "/fake_tws/scenarios/ibkr_session.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Diagnostic lines of every adapter thread.
struct Lines {
  // Guards `lines`, which adapter threads append to while the test thread reads it.
  std::mutex mutex;
  // Woken after each append, so a waiter rechecks its predicate on every new line.
  std::condition_variable cv;
  std::vector<std::string> lines;

  // The lambda holds the shared_ptr, so the Lines stays alive as long as any copy of the sink
  // does, even if an adapter thread logs after the test's Connected is gone; notify runs after the
  // lock is released so the woken waiter can take the mutex at once.
  static DiagnosticSink sink(const std::shared_ptr<Lines>& self) {
    return [self](std::string_view line) {
      {
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line);
      }
      self->cv.notify_all();
    };
  }
  // True only when an exact match appears within kPatience; the predicate is checked before the
  // first wait, so a line logged before the call also counts.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kPatience,
                       [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  // Exact matches only; the tests use it to check that each thread logs its exit exactly once.
  int count(const std::string& line) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

// Member order matters: fake and lines are built before the constructor body connects to the
// fake's port, and session is destroyed before lines and fake.
struct Connected {
  std::unique_ptr<FakeTws> fake = FakeTws::start(session_scenario());
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  BrokerSession session;

  Connected() {
    Config config;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake->port());
    ConnectOptions options;
    options.diagnostics = Lines::sink(lines);
    // Short intervals so the streamer threads produce events well within kPatience.
    options.timings.poll_tick = 10ms;
    options.timings.ticks_per_poll = 5;
    options.timings.order_idle = 5ms;
    auto connected = ibkr::connect(config, options);
    // A failed connect throws so the test stops with the error text rather than using an empty
    // session.
    if (!connected) throw std::runtime_error(connected.error().to_string());
    session = std::move(connected).value();
  }
};

// Returns the first event of type T within kPatience, or nullopt; events of other types are
// dropped, so each call loses whatever arrived before its match.
template <class T>
std::optional<T> next_of(EventReceiver& rx) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<BrokerEvent> e;
    if (rx.recv_timeout(e, 100ms) == RecvStatus::Ok && std::holds_alternative<T>(*e)) {
      return std::get<T>(std::move(*e));
    }
  }
  return std::nullopt;
}

// Checks only the state gathered during connect; no streamer is started here.
TEST(IbkrOverTws, SnapshotsFromTheWire) {
  Connected c;
  const AppState& state = c.session.state;
  ASSERT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(state.current_account->id, "DU1234567");

  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].uid, "DU1234567-76792991");
  EXPECT_EQ(state.positions[1].quantity, -5);

  ASSERT_EQ(state.orders.size(), 4u);
  EXPECT_EQ(state.orders[0].status, "WORKING");  // its status report came first
  EXPECT_EQ(state.orders[0].filled_quantity, 40);
  EXPECT_EQ(state.orders[0].average_price, 201.94);
  EXPECT_EQ(state.orders[1].limit_price, 250.5);
  EXPECT_EQ(state.orders[1].tif, "GTC");
  EXPECT_EQ(state.orders[2].order_type, "STOP_LIMIT");
  EXPECT_EQ(state.orders[2].status, "PENDING");  // the report after it changes nothing
  EXPECT_FALSE(state.orders[2].filled_quantity.has_value());
  EXPECT_EQ(state.orders[3].order_type, "TRAIL");

  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->net_liquidation, 1002345.67);
  EXPECT_EQ(state.metrics->equity, 1001234.56);
  EXPECT_EQ(state.metrics->open_pl, -1.04);
  EXPECT_EQ(state.metrics->day_closed_pl, -8.18);

  // The summary subscription is given back after its end.
  EXPECT_TRUE(c.fake->wait_for_message("63"));
  const auto summary = c.fake->wait_for_message("62");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->at(3), "All");
  EXPECT_TRUE(summary->at(4).ends_with(",Leverage,$LEDGER:ALL"));
  const auto pnl = c.fake->wait_for_message("92");
  ASSERT_TRUE(pnl);
  // The request id is taken from the message itself since the client assigns it; the account
  // follows, and the last field is empty.
  EXPECT_EQ(*pnl, (FakeTws::Fields{"92", pnl->at(1), "DU1234567", ""}));
}

TEST(IbkrOverTws, StreamerOrdersCancelsLookupsAndDisconnect) {
  Connected c;
  // place_order and the lookups are reached through the IBKR handle type, which the session's
  // handle is assumed to be.
  auto& handle = static_cast<IbkrHandle&>(*c.session.handle);
  // Starting consumes the streamer and yields the event receiver and the polling thread, which the
  // test must join.
  auto started = std::move(*c.session.streamer).start();
  ASSERT_TRUE(started);
  auto& [rx, polling] = *started;

  // The P&L thread: one event per update, the summary under the P&L fields.
  auto first = next_of<event::AccountMetricsUpdated>(rx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->metrics.open_pl, 1031.5);
  EXPECT_EQ(first->metrics.day_closed_pl, 27.8);
  EXPECT_EQ(first->metrics.day_net_pl, -152.37);
  EXPECT_EQ(first->metrics.equity, 1001234.56);
  // The second P&L update reports a value as unavailable, which becomes an empty optional rather
  // than zero.
  auto second = next_of<event::AccountMetricsUpdated>(rx);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->metrics.open_pl.has_value());  // "not available"
  EXPECT_EQ(second->metrics.day_closed_pl, 0.0);

  // Comes from the polling thread, which keeps running while orders are placed below.
  auto polled = next_of<event::PositionsSnapshot>(rx);
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->positions.size(), 2u);

  auto placed = handle.place_order({.symbol = "AAPL",
                                    .side = "SELL",
                                    .quantity = 10,
                                    .order_type = "LIMIT",
                                    .limit_price = 199.5,
                                    .time_in_force = "IOC"});
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(*placed, "Order 101 submitted");
  // The indexes are positions in the recorded place-order message: id, symbol, exchange, currency,
  // side, type, limit price, time in force and account.
  const auto sent = c.fake->wait_for_message("3");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->at(1), "101");
  EXPECT_EQ(sent->at(3), "AAPL");
  EXPECT_EQ(sent->at(9), "SMART");
  EXPECT_EQ(sent->at(11), "USD");
  EXPECT_EQ(sent->at(16), "SELL");
  // The broker-neutral LIMIT becomes TWS's LMT; STOP_LIMIT below becomes "STP LMT".
  EXPECT_EQ(sent->at(18), "LMT");
  EXPECT_EQ(sent->at(19), "199.5");
  EXPECT_EQ(sent->at(21), "IOC");
  EXPECT_EQ(sent->at(23), "DU1234567");
  auto update = next_of<event::OrdersSnapshot>(rx);
  ASSERT_TRUE(update);
  ASSERT_EQ(update->orders.size(), 1u);
  EXPECT_EQ(update->orders[0].order_id, "101");
  EXPECT_EQ(update->orders[0].status, "WORKING");
  EXPECT_EQ(update->orders[0].side, "SELL");

  // A modify is PLACE_ORDER with the same id; TWS answers with the new values.
  auto modified = handle.modify_order("101", {.symbol = "AAPL",
                                              .side = "SELL",
                                              .quantity = 10,
                                              .order_type = "STOP_LIMIT",
                                              .limit_price = 199.4,
                                              .stop_price = 199.45,
                                              .time_in_force = "GTC"});
  ASSERT_TRUE(modified) << modified.error().to_string();
  EXPECT_EQ(*modified, "Order 101 modified");
  // Index 1 picks the second place-order message, the modify sent with the same order id.
  const auto resent = c.fake->wait_for_message("3", 1);
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->at(1), "101");
  EXPECT_EQ(resent->at(18), "STP LMT");
  EXPECT_EQ(resent->at(19), "199.4");
  EXPECT_EQ(resent->at(20), "199.45");
  EXPECT_EQ(resent->at(21), "GTC");
  // Reports of the order before the modify may still be queued.
  auto moved = next_of<event::OrdersSnapshot>(rx);
  // Skips at most four stale snapshots that still show the old order type; any other shape stops
  // the loop and the asserts below fail.
  for (int i = 0;
       i < 4 && moved && moved->orders.size() == 1 && moved->orders[0].order_type != "STOP_LIMIT";
       ++i) {
    moved = next_of<event::OrdersSnapshot>(rx);
  }
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->orders.size(), 1u);
  EXPECT_EQ(moved->orders[0].order_id, "101");
  EXPECT_EQ(moved->orders[0].order_type, "STOP_LIMIT");
  EXPECT_EQ(moved->orders[0].limit_price, 199.4);
  EXPECT_EQ(moved->orders[0].stop_price, 199.45);
  EXPECT_EQ(moved->orders[0].status, "WORKING");

  EXPECT_EQ(*handle.cancel_order("", "101"), "Order 101 cancelled");
  // The TWS error code and text are carried into the error payload unchanged.
  auto unknown = handle.cancel_order("", "9999");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().payload(),
            "Failed to cancel order: TWS error 10147: OrderId 9999 that needs to be cancelled is "
            "not found.");

  auto found = handle.search_symbol("TSLA");
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].description, "TESLA INC");
  EXPECT_EQ((*found)[0].instrument_type, "Stock");
  // The third match carries no description, and none of the matches sets an exchange.
  EXPECT_FALSE((*found)[2].description.has_value());
  for (const auto& s : *found) EXPECT_FALSE(s.exchange.has_value());

  auto tsla = handle.get_instrument_info("TSLA");
  ASSERT_TRUE(tsla) << tsla.error().to_string();
  EXPECT_EQ(tsla->id, "76792991");
  EXPECT_EQ(tsla->description, "TESLA INC");
  EXPECT_EQ(tsla->currency, "USD");
  EXPECT_EQ(tsla->price_increment, 0.01);
  EXPECT_FALSE(tsla->multiplier.has_value());
  // Trading hours are passed through as TWS sent them, including the CLOSED day.
  EXPECT_EQ(tsla->trading_hours, "20221229:0400-20221229:2000; 20221231:CLOSED");
  auto es = handle.get_instrument_info("ES");
  ASSERT_TRUE(es);
  EXPECT_EQ(es->multiplier, 50);
  EXPECT_FALSE(es->price_increment.has_value());
  EXPECT_EQ(es->instrument_type, "Future");
  EXPECT_EQ(handle.get_instrument_info("NOPE").error().payload(), "No contract found for NOPE");

  // Disconnect ends all three threads; the P&L thread through the released client.
  handle.disconnect();
  // Events still queued after disconnect are read and dropped until the receiver reports
  // Disconnected.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  RecvStatus status = RecvStatus::Ok;
  while (status != RecvStatus::Disconnected && std::chrono::steady_clock::now() < deadline) {
    std::optional<BrokerEvent> e;
    status = rx.recv_timeout(e, 100ms);
  }
  EXPECT_EQ(status, RecvStatus::Disconnected);
  // Joined only after Disconnected, so every exit line is logged before the counts are checked.
  polling.join();
  for (const char* line :
       {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
        "[ibkr] P&L stream thread exited"}) {
    EXPECT_EQ(c.lines->count(line), 1) << line;
  }
  // After disconnect the handle answers from its own state instead of sending a request.
  EXPECT_EQ(handle.get_positions().error().payload(), "IBKR client disconnected");
}

// A gateway that stops answering: connect and every request end at the
// client's time limits (shortened here) instead of hanging.
TEST(IbkrOverTws, UnansweredRequestsEndAtTheTimeLimit) {
  // Shortened so each timeout below takes under a second.
  TwsLimits limits;
  limits.ready = 500ms;
  limits.reply = 300ms;
  const auto connect_to = [&](const FakeTws& fake) {
    Config config;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
    ConnectOptions options;
    options.connector = tws_connector(limits);
    // Diagnostics are discarded; only returned errors are checked.
    options.diagnostics = [](std::string_view) {};
    return ibkr::connect(config, options);
  };
  const auto started = std::chrono::steady_clock::now();

  // This fake accepts the connection and then stays silent, so connect ends at the 500 ms ready
  // limit.
  auto silent = FakeTws::start(R"({"failure": "silent_after_start"})");
  auto never_ready = connect_to(*silent);
  ASSERT_FALSE(never_ready);
  EXPECT_TRUE(never_ready.error().payload().ends_with(
      "(client_id=" + std::to_string(kDefaultClientId + CLIENT_ID_OFFSET - 1) +
      "): timed out after 500 ms waiting for the next valid id and managed accounts"))
      << never_ready.error().payload();

  // These request types get no reply; connect still succeeds with empty positions, orders and
  // metrics, while search and contract details end at the 300 ms reply limit.
  auto quiet = FakeTws::start(R"({"replies": {"61": [], "16": [], "62": [], "81": [], "9": []}})");
  auto connected = connect_to(*quiet);
  ASSERT_TRUE(connected) << connected.error().to_string();
  EXPECT_TRUE(connected->state.positions.empty());
  EXPECT_TRUE(connected->state.orders.empty());
  EXPECT_FALSE(connected->state.metrics.has_value());
  EXPECT_EQ(connected->handle->search_symbol("TSLA").error().payload(),
            "Symbol search failed: timed out waiting for the matching symbols");
  EXPECT_EQ(connected->handle->get_instrument_info("TSLA").error().payload(),
            "Contract details failed: timed out waiting for the contract details");

  // An unanswered managed-accounts request makes connect fail.
  auto no_accounts = FakeTws::start(R"({"replies": {"17": []}})");
  auto refused = connect_to(*no_accounts);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().payload().starts_with("Failed to get managed accounts: timed out"))
      << refused.error().payload();

  // Far below the real limits, which would take minutes here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace lodestar::ibkr
