// The IBKR adapter against the fake TWS when TWS's link drops and comes back:
// 1100 and 1101 (every line asked again on new ids, the reads made again),
// 1102 with a fill made meanwhile, a data farm flapping over a silent symbol,
// a contract look-up that never answers, and a restart of the gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_tws.hpp"
#include "lodestar/core/gap_report.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;
using lodestar::testing::FakeTws;
using Fields = FakeTws::Fields;

constexpr auto kPatience = 20s;

// The contracts and the ticks every scenario here shares; `extra` adds keys.
std::string scenario(const std::string& extra) {
  return R"({
    "accounts": ["DU1234567"],
    "contracts": {"AAPL": [{"con_id": 265598}], "MSFT": [{"con_id": 272093}]},
    "market_data": {
      "AAPL": {"quotes": [["1", "6", "{req_id}", "1", "187.25", "300", "1"]]},
      "MSFT": {"quotes": [["1", "6", "{req_id}", "1", "410.5", "100", "1"]]}
    },
    "connect_notices": [],)" +
         extra + "}";
}

std::string notice(int code, const std::string& text) {
  return R"(["4", "2", "-1", ")" + std::to_string(code) + R"(", ")" + text + R"(", ""])";
}
const std::string kLost =
    notice(1100, "Connectivity between IB and Trader Workstation has been lost.");
const std::string kDataLost =
    notice(1101, "Connectivity between IB and TWS has been restored - data lost.");
const std::string kDataKept =
    notice(1102, "Connectivity between IB and TWS has been restored - data maintained.");
const std::string kFarmDown = notice(2103, "Market data farm connection is broken:usfarm");
const std::string kFarmOk = notice(2104, "Market data farm connection is OK:usfarm");

struct Session {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> lines_mutex = std::make_shared<std::mutex>();
  BrokerSession session;
  std::optional<std::pair<EventReceiver, std::thread>> started;

  static ConnectOptions options(const std::function<void(ConnectOptions&)>& tweak) {
    ConnectOptions o;
    o.timings.poll_tick = 10ms;
    o.timings.order_idle = 5ms;
    o.market_data.wait = 10ms;
    if (tweak) tweak(o);
    return o;
  }
  static Result<BrokerSession> connect(const FakeTws& fake, ConnectOptions o) {
    Config config;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
    return ibkr::connect(config, o);
  }

  explicit Session(const FakeTws& fake, const std::function<void(ConnectOptions&)>& tweak = {}) {
    ConnectOptions o = options(tweak);
    o.diagnostics = [lines = lines, m = lines_mutex](std::string_view line) {
      std::lock_guard lock(*m);
      lines->emplace_back(line);
    };
    auto connected = connect(fake, o);
    if (!connected) throw std::runtime_error(connected.error().to_string());
    session = std::move(connected).value();
    auto s = std::move(*session.streamer).start();
    if (!s) throw std::runtime_error(s.error().to_string());
    started.emplace(std::move(s).value());
  }
  ~Session() { stop(); }
  void stop() {
    session.handle->disconnect();
    if (started && started->second.joinable()) started->second.join();
  }
  bool logged(const std::string& prefix) {
    std::lock_guard lock(*lines_mutex);
    for (const auto& l : *lines) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  std::map<std::string, int> quotes_seen;  // QuoteUpdated events per symbol so far

  // Events until `done` holds for one (applied to the state on the way).
  bool until(const std::function<bool(const BrokerEvent&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<BrokerEvent> e;
      const auto got = started->first.recv_timeout(e, 50ms);
      if (got == RecvStatus::Disconnected) return false;
      if (got != RecvStatus::Ok) continue;
      if (auto* q = std::get_if<event::QuoteUpdated>(&*e)) ++quotes_seen[q->quote.symbol];
      const bool hit = done(*e);
      session.state.apply(std::move(*e));
      if (hit) return true;
    }
    return false;
  }
  bool until_link(LinkStatus want) {
    return until([&](const BrokerEvent& e) {
      auto* l = std::get_if<event::LinkStatusChanged>(&e);
      return l && l->status == want;
    });
  }
  // Until `n` quotes of the symbol have arrived since the start.
  bool until_quotes(const std::string& symbol, int n) {
    if (quotes_seen[symbol] >= n) return true;
    return until([&](const BrokerEvent&) { return quotes_seen[symbol] >= n; });
  }
};

std::vector<Fields> sent(const FakeTws& fake, const std::string& id) {
  std::vector<Fields> out;
  for (auto& m : fake.messages()) {
    if (!m.empty() && m[0] == id) out.push_back(m);
  }
  return out;
}

// The request ids of the REQ_MKT_DATA messages for a contract id, in order.
std::vector<std::string> quote_ids(const FakeTws& fake, const std::string& con_id) {
  std::vector<std::string> out;
  for (const auto& m : sent(fake, "1")) {
    if (m.size() > 3 && m[3] == con_id) out.push_back(m[2]);
  }
  return out;
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(IbkrLink, LostThenDataLostAsksEveryLineAgainOnNewIdsAndReadsAgain) {
  auto fake = FakeTws::start(scenario(R"("triggers": [{"on": "1", "count": 2, "replies": [)" +
                                      kLost + "," + kDataLost + "]}]"));
  Session s(*fake);
  ASSERT_TRUE(s.session.handle->subscribe_quotes({"AAPL", "MSFT"}));
  ASSERT_TRUE(s.until_link({true, false}));
  ASSERT_TRUE(s.until_link({}));
  ASSERT_TRUE(wait_until([&] { return sent(*fake, "1").size() >= 4; }));
  const auto aapl = quote_ids(*fake, "265598");
  const auto msft = quote_ids(*fake, "272093");
  ASSERT_EQ(aapl.size(), 2u);
  ASSERT_EQ(msft.size(), 2u);
  EXPECT_NE(aapl[0], aapl[1]);
  EXPECT_NE(msft[0], msft[1]);
  // The old lines are cancelled; streaming again with no request from us.
  ASSERT_TRUE(wait_until([&] { return sent(*fake, "2").size() >= 2; }));
  std::vector<std::string> cancelled;
  for (const auto& m : sent(*fake, "2")) cancelled.push_back(m.at(2));
  std::sort(cancelled.begin(), cancelled.end());
  std::vector<std::string> old{aapl[0], msft[0]};
  std::sort(old.begin(), old.end());
  EXPECT_EQ(cancelled, old);
  EXPECT_TRUE(s.until_quotes("AAPL", 2));  // the first line's and the new one's
  // Account, open orders and executions read again (positions are polled anyway).
  EXPECT_TRUE(fake->wait_for_message("62", 1, kPatience));
  EXPECT_TRUE(fake->wait_for_message("16", 1, kPatience));
  EXPECT_TRUE(fake->wait_for_message("7", 1, kPatience));
}

TEST(IbkrLink, DataKeptReadsAgainOnlyAndTellsTheFillMadeMeanwhile) {
  // The fill happens while TWS has lost IB's servers: it shows only in the
  // executions read after 1102.
  auto fake = FakeTws::start(scenario(R"(
    "open_orders": [{"order_id": 12, "con_id": 265598, "symbol": "AAPL", "action": "BUY",
                     "quantity": "100", "order_type": "LMT", "lmt_price": "150.3",
                     "account": "DU1234567"}],
    "triggers": [{"on": "7", "count": 1, "replies": [)" +
                                      kLost + "," + kDataKept + R"(], "set": {
      "open_orders": [],
      "executions": [{"order_id": 12, "exec_id": "0001.01", "symbol": "AAPL", "side": "BOT",
                      "shares": "100", "price": "150.26"}]}}])"));
  Session s(*fake);
  ASSERT_TRUE(s.session.handle->subscribe_quotes({"AAPL"}));
  std::optional<event::WhileDisconnected> gap;
  ASSERT_TRUE(s.until([&](const BrokerEvent& e) {
    if (auto* g = std::get_if<event::WhileDisconnected>(&e)) gap = *g;
    return gap.has_value();
  }));
  EXPECT_EQ(gap_summary(*gap), "while disconnected: BUY 100 AAPL filled at 150.26");
  EXPECT_EQ(s.session.state.link, LinkStatus{});
  // Subscriptions kept: still one quote request, nothing cancelled.
  ASSERT_TRUE(s.until_quotes("AAPL", 1));
  EXPECT_EQ(sent(*fake, "1").size(), 1u);
  EXPECT_TRUE(sent(*fake, "2").empty());
  EXPECT_TRUE(sent(*fake, "62").size() <= 1u);  // no account read again
}

TEST(IbkrLink, AFlappingFarmAsksASilentSymbolAgainOnce) {
  // AAPL hears nothing after the farm comes back, MSFT does.
  auto fake = FakeTws::start(scenario(R"("triggers": [{"on": "1", "count": 2, "replies": [)" +
                                      kFarmDown + "," + kFarmOk + "," + kFarmDown + "," + kFarmOk +
                                      R"(, ["1", "6", "{req_id}", "2", "410.6", "100", "1"]]}])"));
  Session s(*fake, [](ConnectOptions& o) { o.market_data.farm_settle = 300ms; });
  ASSERT_TRUE(s.session.handle->subscribe_quotes({"AAPL", "MSFT"}));
  ASSERT_TRUE(s.until_link({false, true}));
  ASSERT_TRUE(wait_until([&] { return quote_ids(*fake, "265598").size() >= 2; }));
  // Several settle periods later: still one renewal, and MSFT never renewed.
  std::this_thread::sleep_for(1500ms);
  const auto aapl = quote_ids(*fake, "265598");
  ASSERT_EQ(aapl.size(), 2u);
  EXPECT_EQ(quote_ids(*fake, "272093").size(), 1u);
  ASSERT_EQ(sent(*fake, "2").size(), 1u);
  EXPECT_EQ(sent(*fake, "2")[0].at(2), aapl[0]);
  EXPECT_TRUE(s.logged("[ibkr] market data for AAPL silent since the data farm came back"));
}

TEST(IbkrLink, AContractLookUpThatNeverAnswersHoldsUpOnlyItsOwnSymbol) {
  auto fake = FakeTws::start(scenario(R"("contract_delay": {"AAPL": null})"));
  // The hanging look-up ends with the reply limit; other symbols must not
  // wait for that.
  Session s(*fake, [](ConnectOptions& o) { o.connector = tws_connector(TwsLimits{.reply = 8s}); });
  ASSERT_TRUE(s.session.handle->subscribe_quotes({"AAPL", "MSFT"}));
  ASSERT_TRUE(s.until_quotes("MSFT", 1));
  EXPECT_FALSE(s.logged("[ibkr] no market data for AAPL"));
  EXPECT_TRUE(quote_ids(*fake, "265598").empty());
}

TEST(IbkrLink, AFillMadeWhileTheGatewayRestartedShowsAfterTheReconnection) {
  // The first executions read closes the socket; the gateway refuses for a
  // second, then accepts with the order filled.
  auto fake = FakeTws::start(scenario(R"(
    "open_orders": [{"order_id": 12, "con_id": 265598, "symbol": "AAPL", "action": "BUY",
                     "quantity": "100", "order_type": "LMT", "lmt_price": "150.3",
                     "account": "DU1234567"}],
    "triggers": [{"on": "7", "count": 1, "restart": 1.0, "set": {
      "open_orders": [],
      "executions": [{"order_id": 12, "exec_id": "0001.01", "symbol": "AAPL", "side": "BOT",
                      "shares": "100", "price": "150.26"}]}}])"));
  AppState before;
  {
    Session first(*fake);
    // The socket's loss ends the session's event stream.
    ASSERT_TRUE(wait_until([&] { return first.logged("[ibkr] TWS closed the connection"); }));
    before = first.session.state;
  }
  ASSERT_EQ(before.orders.size(), 1u);
  // Reconnect as the screen does: a fresh connect until it is accepted.
  std::optional<Session> second;
  ASSERT_TRUE(wait_until([&] {
    try {
      second.emplace(*fake);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  ASSERT_TRUE(second->until(
      [](const BrokerEvent& e) { return std::holds_alternative<event::FillsUpdated>(e); }));
  auto gap = gap_report(before, second->session.state);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap_summary(*gap), "while disconnected: BUY 100 AAPL filled at 150.26");
}

}  // namespace
}  // namespace lodestar::ibkr
