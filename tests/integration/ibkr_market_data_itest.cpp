// IBKR market data over the real TWS client against the fake TWS: the
// subscription sets become exactly the requests and cancels TWS sees, the
// scripted ticks, book rows and prints become the broker-neutral events in
// order, the delayed fallback, a depth request over TWS's limit, a symbol
// without data, a silent one, and repeated sessions in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "fake_tws.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;
using lodestar::testing::FakeTws;
using Fields = FakeTws::Fields;

constexpr auto kPatience = 20s;

std::string scenario() {
  std::ifstream in(std::string(LODESTAR_TESTS_DIR) + "/fake_tws/scenarios/ibkr_market_data.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Diagnostic lines; waits for one that starts with a text.
class MdLines {
 public:
  DiagnosticSink sink() {
    return [this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      cv_.notify_all();
    };
  }
  std::optional<std::string> wait_for_prefix(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, kPatience, [&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) found = l;
      }
      return found.has_value();
    });
    return found;
  }
  int count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// One session against the fake; the sink points at `lines`, which outlives
// every adapter thread only if disconnect and join end them all.
struct Session {
  BrokerSession session;
  std::optional<std::pair<EventReceiver, std::thread>> started;

  // `no_data`: how long a quote line may stay unanswered (short only where
  // a test waits for it); `tweak` adjusts the other options.
  Session(const FakeTws& fake, MdLines& lines, std::chrono::milliseconds no_data = 10s,
          const std::function<void(ConnectOptions&)>& tweak = {}) {
    Config config;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
    ConnectOptions options;
    options.diagnostics = lines.sink();
    options.timings.poll_tick = 10ms;
    options.timings.order_idle = 5ms;
    options.market_data.wait = 10ms;
    options.market_data.no_data = no_data;
    if (tweak) tweak(options);
    auto connected = ibkr::connect(config, options);
    if (!connected) throw std::runtime_error(connected.error().to_string());
    session = std::move(connected).value();
  }
  ~Session() {
    if (started && started->second.joinable()) stop();  // a test that stopped early
  }
  BrokerHandle& handle() { return *session.handle; }
  EventReceiver& start() {
    auto s = std::move(*session.streamer).start();
    if (!s) throw std::runtime_error(s.error().to_string());
    started.emplace(std::move(s).value());
    return started->first;
  }
  // Disconnect, then the polling thread ends, and with it every other one.
  void stop() {
    session.handle->disconnect();
    if (started && started->second.joinable()) started->second.join();
  }
};

// Market-data events as they arrive, up to a condition.
struct Collected {
  std::vector<event::QuoteUpdated> quotes;
  std::vector<event::DepthUpdated> books;
  std::vector<event::TimeAndSaleTrade> prints;
  std::vector<event::MarketDataTypeChanged> types;

  std::vector<event::QuoteUpdated> quotes_of(const std::string& symbol) const {
    std::vector<event::QuoteUpdated> out;
    for (const auto& q : quotes) {
      if (q.quote.symbol == symbol) out.push_back(q);
    }
    return out;
  }
};

bool collect_until(EventReceiver& rx, Collected& c, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::optional<BrokerEvent> e;
    if (rx.recv_timeout(e, 50ms) != RecvStatus::Ok) continue;
    if (auto* q = std::get_if<event::QuoteUpdated>(&*e)) c.quotes.push_back(*q);
    if (auto* d = std::get_if<event::DepthUpdated>(&*e)) c.books.push_back(*d);
    if (auto* p = std::get_if<event::TimeAndSaleTrade>(&*e)) c.prints.push_back(*p);
    if (auto* t = std::get_if<event::MarketDataTypeChanged>(&*e)) c.types.push_back(*t);
  }
  return true;
}

// Every message of an id received so far.
std::vector<Fields> sent(const FakeTws& fake, const std::string& id) {
  std::vector<Fields> out;
  for (auto& m : fake.messages()) {
    if (!m.empty() && m[0] == id) out.push_back(m);
  }
  return out;
}

bool wait_sent(const FakeTws& fake, const std::string& id, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (sent(fake, id).size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The request of `id` (1, 10, 97) for a contract id, and its request id.
std::optional<std::string> request_for(const FakeTws& fake, const std::string& id,
                                       const std::string& con_id, std::size_t nth = 0) {
  const std::size_t req_at = id == "97" ? 1 : 2;
  for (const auto& m : sent(fake, id)) {
    if (m.size() > req_at + 1 && m[req_at + 1] == con_id && nth-- == 0) return m[req_at];
  }
  return std::nullopt;
}

PriceQuote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
                 std::optional<std::int64_t> volume) {
  PriceQuote q;
  q.symbol = "AAPL";
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  q.volume = volume;
  return q;
}

TEST(IbkrMarketData, QuotesLadderAndPrintsFromScriptedTicks) {
  auto fake = FakeTws::start(scenario());
  MdLines lines;
  Session s(*fake, lines);
  EXPECT_TRUE(s.handle().streams_market_data());
  // Made before start: flows once the streamer runs.
  ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
  EventReceiver& rx = s.start();
  ASSERT_TRUE(s.handle().subscribe_depth({"AAPL"}, {}));
  ASSERT_TRUE(s.handle().subscribe_timeandsale({"AAPL"}, {}));

  Collected c;
  ASSERT_TRUE(collect_until(
      rx, c, [&] { return c.quotes.size() >= 7 && c.books.size() >= 8 && c.prints.size() >= 3; }))
      << c.quotes.size() << " " << c.books.size() << " " << c.prints.size();

  // Quotes: one per change, the changed value present; the repeated bid,
  // the high, the unknown tick and the two broken messages send nothing;
  // the bid of -1 withdraws the bid.
  ASSERT_EQ(c.types.size(), 1u);
  EXPECT_EQ(c.types[0].symbol, "AAPL");
  EXPECT_EQ(c.types[0].type, "live");
  ASSERT_EQ(c.quotes.size(), 7u);
  const PriceQuote want[] = {
      quote(187.25, {}, {}, {}), quote({}, 187.27, {}, {}), quote({}, {}, 187.26, {}),
      quote({}, {}, {}, 512345), quote({}, {}, {}, {}),     quote({}, {}, {}, {}),
      quote(187.24, {}, {}, {}),
  };
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(c.quotes[i].bid_withdrawn, i == 5) << i;
    EXPECT_FALSE(c.quotes[i].ask_withdrawn) << i;
    PriceQuote got = c.quotes[i].quote;
    ASSERT_TRUE(got.timestamp.has_value()) << i;
    if (i >= 4) {
      EXPECT_EQ(got.timestamp, 1713202711000) << i;  // the last trade time
    }
    got.timestamp.reset();
    EXPECT_EQ(got, want[i]) << i;
  }

  // The ladder after each change: inserts and a delete in the middle, an
  // update, the reset (empty), then a plain depth row.
  using V = std::vector<DepthVenue>;
  const std::vector<std::pair<std::vector<DepthLevel>, std::vector<DepthLevel>>> books = {
      {{{235.84, 300, V{{"OVERNIGHT", 300}}}}, {}},
      {{{235.84, 300, V{{"OVERNIGHT", 300}}}}, {{236.09, 200, V{{"OVERNIGHT", 200}}}}},
      {{{235.84, 300, V{{"OVERNIGHT", 300}}}, {235.82, 100, V{{"IBEOS", 100}}}},
       {{236.09, 200, V{{"OVERNIGHT", 200}}}}},
      {{{235.84, 300, V{{"OVERNIGHT", 300}}},
        {235.83, 50, V{{"NITE", 50}}},
        {235.82, 100, V{{"IBEOS", 100}}}},
       {{236.09, 200, V{{"OVERNIGHT", 200}}}}},
      {{{235.84, 300, V{{"OVERNIGHT", 300}}}, {235.82, 100, V{{"IBEOS", 100}}}},
       {{236.09, 200, V{{"OVERNIGHT", 200}}}}},
      {{{235.84, 300, V{{"OVERNIGHT", 300}}}, {235.82, 100, V{{"IBEOS", 100}}}},
       {{236.08, 100, V{{"IBEOS", 100}}}}},
      {{}, {}},
      {{{235.80, 700, V{}}}, {}},
  };
  ASSERT_EQ(c.books.size(), books.size());
  for (std::size_t i = 0; i < books.size(); ++i) {
    EXPECT_EQ(c.books[i].symbol, "AAPL");
    EXPECT_EQ(c.books[i].bids, books[i].first) << i;
    EXPECT_EQ(c.books[i].asks, books[i].second) << i;
  }

  // Prints: the halt marker is not a trade.
  ASSERT_EQ(c.prints.size(), 3u);
  const std::tuple<std::string, std::int64_t, double, double> prints[] = {
      {"NASDAQ", 1713202711000, 187.26, 100},
      {"FINRA", 1713202712000, 187.255, 25},
      {"ARCA", 1713202714000, 187.3, 0.5},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.prints[i].symbol, "AAPL");
    EXPECT_EQ(c.prints[i].exchange_code, std::get<0>(prints[i])) << i;
    EXPECT_EQ(c.prints[i].time, std::get<1>(prints[i])) << i;
    EXPECT_EQ(c.prints[i].price, std::get<2>(prints[i])) << i;
    EXPECT_EQ(c.prints[i].size, std::get<3>(prints[i])) << i;
  }

  // The requests: by contract id, smart depth, AllLast; the 2152 notice is logged.
  const auto quotes_req = sent(*fake, "1").at(0);
  EXPECT_EQ(quotes_req, (Fields{"1", "11", quotes_req[2], "265598", "", "STK", "", "0",
                                "",  "",   "SMART",       "",       "", "",    "", "0",
                                "",  "0",  "0",           ""}));
  const auto depth_req = sent(*fake, "10").at(0);
  EXPECT_EQ(depth_req, (Fields{"10", "5", depth_req[2], "265598", "", "STK", "", "0", "", "",
                               "SMART", "", "", "", "", "10", "1", ""}));
  const auto prints_req = sent(*fake, "97").at(0);
  EXPECT_EQ(prints_req, (Fields{"97", prints_req[1], "265598", "", "STK", "", "0", "", "", "SMART",
                                "", "", "", "", "AllLast", "0", "0"}));
  EXPECT_TRUE(lines.wait_for_prefix("[ibkr] market depth for AAPL: TWS error 2152: Exchanges"));
  s.stop();
}

TEST(IbkrMarketData, SubscriptionSetsBecomeRequestsAndCancels) {
  auto fake = FakeTws::start(scenario());
  MdLines lines;
  Session s(*fake, lines);
  EventReceiver& rx = s.start();

  ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL", "MSFT"}));
  ASSERT_TRUE(wait_sent(*fake, "1", 2));
  const auto aapl = request_for(*fake, "1", "265598");
  ASSERT_TRUE(aapl);
  ASSERT_TRUE(request_for(*fake, "1", "272093"));

  // Exactly this set: AAPL cancelled, TSLA requested, MSFT left alone.
  ASSERT_TRUE(s.handle().subscribe_quotes({"MSFT", "TSLA"}));
  ASSERT_TRUE(wait_sent(*fake, "2", 1));
  ASSERT_TRUE(wait_sent(*fake, "1", 3));
  EXPECT_EQ(sent(*fake, "2"), (std::vector<Fields>{{"2", "2", *aapl}}));
  const auto tsla = request_for(*fake, "1", "76792991");
  ASSERT_TRUE(tsla);

  // Back again: a new request id; the contract is not resolved again.
  ASSERT_TRUE(s.handle().subscribe_quotes({"MSFT", "TSLA", "AAPL"}));
  ASSERT_TRUE(wait_sent(*fake, "1", 4));
  const auto again = request_for(*fake, "1", "265598", 1);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *aapl);

  ASSERT_TRUE(s.handle().subscribe_depth({"AAPL", "TSLA"}, {}));
  ASSERT_TRUE(s.handle().subscribe_timeandsale({"TSLA"}, {}));
  ASSERT_TRUE(wait_sent(*fake, "10", 2));
  ASSERT_TRUE(wait_sent(*fake, "97", 1));
  const auto depth = request_for(*fake, "10", "76792991");
  const auto prints = request_for(*fake, "97", "76792991");
  ASSERT_TRUE(depth && prints);
  ASSERT_TRUE(s.handle().subscribe_depth({}, {"TSLA"}));
  ASSERT_TRUE(s.handle().subscribe_timeandsale({}, {"TSLA"}));
  ASSERT_TRUE(wait_sent(*fake, "11", 1));
  ASSERT_TRUE(wait_sent(*fake, "98", 1));
  EXPECT_EQ(sent(*fake, "11"), (std::vector<Fields>{{"11", "1", *depth, "1"}}));
  EXPECT_EQ(sent(*fake, "98"), (std::vector<Fields>{{"98", *prints}}));

  // Over the client-side limit: refused at once, nothing changes.
  ASSERT_TRUE(s.handle().subscribe_depth({"MSFT"}, {}));
  auto fourth = s.handle().subscribe_depth({"NOSUB", "NODATA"}, {});
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().payload(), "IBKR allows at most 3 market depth subscriptions at a time");

  // Every contract was looked up once, and request ids were never reused.
  Collected c;
  ASSERT_TRUE(collect_until(rx, c, [&] { return c.quotes_of("TSLA").size() >= 1; }));
  std::vector<std::string> ids;
  for (const auto& [id, at] : {std::pair<std::string, std::size_t>{"1", 2}, {"10", 2}, {"97", 1}}) {
    for (const auto& m : sent(*fake, id)) ids.push_back(m[at]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  for (const std::string symbol : {"AAPL", "MSFT", "TSLA"}) {
    int lookups = 0;
    for (const auto& m : sent(*fake, "9")) lookups += m.size() > 4 && m[4] == symbol;
    EXPECT_EQ(lookups, 1) << symbol;
  }
  s.stop();
}

TEST(IbkrMarketData, DelayedFallbackDepthLimitNoDataAndSilence) {
  auto fake = FakeTws::start(scenario());
  MdLines lines;
  Session s(*fake, lines, 4000ms);
  EventReceiver& rx = s.start();
  // NOSUB alone first: contracts resolve in any order, and another symbol's
  // refusal could otherwise switch the connection to delayed data before
  // NOSUB's first request.
  ASSERT_TRUE(s.handle().subscribe_quotes({"NOSUB"}));
  ASSERT_TRUE(wait_sent(*fake, "59", 1));
  ASSERT_TRUE(s.handle().subscribe_quotes({"NOSUB", "NODATA", "SILENT", "AAPL", "NOPE"}));
  ASSERT_TRUE(s.handle().subscribe_depth({"MSFT", "AAPL"}, {}));

  // 354: delayed asked once for the connection, the symbol requested again
  // on a new id, the consumer told which type flows.
  Collected c;
  ASSERT_TRUE(collect_until(rx, c, [&] {
    return !c.quotes_of("NOSUB").empty() && c.quotes_of("AAPL").size() >= 6 && c.books.size() >= 8;
  }));
  const auto first = request_for(*fake, "1", "1001");
  const auto second = request_for(*fake, "1", "1001", 1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(sent(*fake, "59"), (std::vector<Fields>{{"59", "1", "3"}}));
  const auto nosub = std::find_if(c.types.begin(), c.types.end(),
                                  [](const auto& t) { return t.symbol == "NOSUB"; });
  ASSERT_NE(nosub, c.types.end());
  EXPECT_EQ(nosub->type, "delayed");
  EXPECT_EQ(c.quotes_of("NOSUB")[0].quote.bid, 187.20);  // the delayed bid, as a bid
  EXPECT_TRUE(lines.wait_for_prefix(
      "[ibkr] live market data for NOSUB not available (TWS error 354: Requested market data is "
      "not subscribed."));
  EXPECT_TRUE(lines.wait_for_prefix("[ibkr] market data for NOSUB: delayed"));

  // 10168 twice (live, then delayed): the subscription ends with TWS's text.
  EXPECT_TRUE(lines.wait_for_prefix(
      "[ibkr] market data for NODATA ended: TWS error 10168: Requested market data is not "
      "subscribed. Delayed market data is not enabled."));
  EXPECT_EQ(request_for(*fake, "1", "1002", 2), std::nullopt);  // no retry loop

  // 309 on one depth request; the other book keeps flowing.
  EXPECT_TRUE(lines.wait_for_prefix(
      "[ibkr] market depth for MSFT ended: TWS error 309: Max number (3) of market depth "
      "requests has been reached"));
  for (const auto& b : c.books) EXPECT_EQ(b.symbol, "AAPL");

  // No answer at all: ended after the limit, and cancelled.
  EXPECT_TRUE(lines.wait_for_prefix("[ibkr] no market data for SILENT within 4000 ms"));
  const auto silent = request_for(*fake, "1", "1003");
  ASSERT_TRUE(silent);
  ASSERT_TRUE(wait_sent(*fake, "2", 1));
  EXPECT_EQ(sent(*fake, "2"), (std::vector<Fields>{{"2", "2", *silent}}));
  EXPECT_EQ(request_for(*fake, "1", "1003", 1), std::nullopt);

  // An unknown symbol: no contract, no request.
  EXPECT_TRUE(lines.wait_for_prefix("[ibkr] no market data for NOPE: No contract found for NOPE"));
  s.stop();
}

// The front end reconnects many times in one process: after disconnect every
// thread of the session has ended once the polling thread is joined, so
// nothing of the old session (here: the stack-held diagnostic sink) is used
// afterwards.
TEST(IbkrMarketData, RepeatedSessionsEndEveryThreadOnDisconnect) {
  auto fake = FakeTws::start(scenario());
  for (int round = 0; round < 4; ++round) {
    MdLines lines;
    {
      // The polling thread notices the flag well before the others would.
      Session s(*fake, lines, 10s, [](ConnectOptions& o) {
        o.timings.poll_tick = 2ms;
        o.timings.order_idle = 300ms;
        o.market_data.wait = 300ms;
      });
      ASSERT_TRUE(s.handle().subscribe_quotes({"AAPL"}));
      EventReceiver& rx = s.start();
      ASSERT_TRUE(s.handle().subscribe_depth({"AAPL"}, {}));
      Collected c;
      ASSERT_TRUE(collect_until(rx, c, [&] { return !c.quotes.empty() && !c.books.empty(); }))
          << round;
      const auto stopping = std::chrono::steady_clock::now();
      s.stop();
      EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPatience);
      std::optional<BrokerEvent> e;
      while (rx.try_recv(e) == RecvStatus::Ok) {
      }
      EXPECT_EQ(rx.try_recv(e), RecvStatus::Disconnected) << round;
    }
    for (const char* line :
         {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
          "[ibkr] P&L stream thread exited", "[ibkr] market data thread exited"}) {
      EXPECT_EQ(lines.count(line), 1) << line << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace lodestar::ibkr
