// TWS's link notices: what each one makes the adapter do (a table of notice
// sequences), and the order stream acting on them against a scripted
// session: the link told, the reads made again, the fills of the gap.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ibkr_fake_gateway.hpp"
#include "lodestar/core/gap_report.hpp"
#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"
#include "lodestar/ibkr/link_notices.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::Lines;
using testing::Script;

// One TWS message as the tracker receives it: a request id, a code and the text. Every link notice
// in the table uses id -1; the row with id 7 shows that a link code carrying a request id is
// reported as unexpected.
struct Notice {
  int id, code;
  const char* text;
};

// The actions of the last notice of a sequence, as a word list.
std::string actions_of(const std::vector<Notice>& notices, LinkStatus* status_after = nullptr) {
  // A fresh tracker for each call, so every sequence starts from the default status and no state
  // carries over between table rows.
  LinkTracker tracker;
  LinkActions a;
  // Every notice is fed in order so the tracker's state builds up, but each call overwrites the
  // actions of the one before, so only the last notice's actions are kept.
  for (const Notice& n : notices) a = tracker.on_notice(n.id, n.code, n.text);
  // Read after the whole sequence, which lets the table check the final status apart from the last
  // notice's actions.
  if (status_after) *status_after = tracker.status();
  std::string out;
  // Appends a word only when its flag is set, with single spaces between words, so an empty result
  // means the last notice asked for nothing. For example, a status plus reread_orders gives
  // "status orders".
  const auto add = [&](bool on, const char* word) {
    if (!on) return;
    if (!out.empty()) out += " ";
    out += word;
  };
  // The order of these calls fixes the word order the table expects. "status" appears whenever the
  // actions carry any status value.
  add(a.status.has_value(), "status");
  add(a.resubscribe_all, "resubscribe");
  add(a.reread_account, "account");
  add(a.reread_orders, "orders");
  add(a.farm_back, "farm-back");
  add(a.unexpected, "unexpected");
  return out;
}

// Shared between the table and the stream tests, which push only the code and text of each notice.
const Notice kLost{-1, 1100, "Connectivity between IB and Trader Workstation has been lost."};
const Notice kDataLost{-1, 1101, "Connectivity between IB and TWS has been restored- data lost."};
const Notice kDataKept{-1, 1102,
                       "Connectivity between IB and TWS has been restored- data maintained."};
const Notice kFarmDown{-1, 2103, "Market data farm connection is broken:usfarm"};
const Notice kFarmOk{-1, 2104, "Market data farm connection is OK:usfarm"};

TEST(IbkrLinkNotices, EachNoticeAndItsActions) {
  // One row of the table. LinkStatus is brace-built from two flags: the rows show the first set
  // after a server loss and the second while a farm is down.
  struct Case {
    const char* name;
    std::vector<Notice> notices;
    std::string actions;  // of the last notice
    LinkStatus status;    // after all of them
  };
  // How to read the rows: a repeated loss, or a second OK, reports nothing new. A restore after a
  // loss sends a status change; 1101 also asks for a resubscribe and an account reread, while 1102
  // rereads orders only. A 1101 with no loss before it rereads but sends no status, since nothing
  // changed. A farm OK counts as farm-back only if that farm was down, and the status stays down
  // while eufarm is still broken.
  const Case cases[] = {
      {"lost", {kLost}, "status", {true, false}},
      {"lost twice tells once", {kLost, kLost}, "", {true, false}},
      {"data lost", {kLost, kDataLost}, "status resubscribe account orders", {false, false}},
      {"data kept", {kLost, kDataKept}, "status orders", {false, false}},
      {"data lost without a loss told", {kDataLost}, "resubscribe account orders", {}},
      {"farm down", {kFarmDown}, "status", {false, true}},
      {"farm back", {kFarmDown, kFarmOk}, "status farm-back", {}},
      {"OK at connect: nothing was down", {kFarmOk}, "", {}},
      {"a second OK", {kFarmDown, kFarmOk, kFarmOk}, "", {}},
      {"another farm still down",
       {kFarmDown, {-1, 2103, "Market data farm connection is broken:eufarm"}, kFarmOk},
       "farm-back",
       {false, true}},
      {"sec-def farm",
       {{-1, 2157, "Sec-def data farm connection is broken:secdefil"}},
       "status",
       {false, true}},
      {"historical farm back",
       {{-1, 2105, "HMDS data farm connection is broken:ushmds"},
        {-1, 2106, "HMDS data farm connection is OK:ushmds"}},
       "status farm-back",
       {}},
      {"farm connecting: quiet", {{-1, 2119, "Market data farm is connecting:usfarm"}}, "", {}},
      {"unknown connection code", {{-1, 2999, "Something new"}}, "unexpected", {}},
      {"a link code with a request id", {{7, 1101, "restored"}}, "unexpected", {}},
      {"servers lost while a farm is down", {kFarmDown, kLost}, "status", {true, true}},
  };
  // The name is streamed into each failure to show which row broke.
  for (const Case& c : cases) {
    LinkStatus after;
    EXPECT_EQ(actions_of(c.notices, &after), c.actions) << c.name;
    EXPECT_EQ(after, c.status) << c.name;
  }
}

// ---------------------------------------------------------------- the order stream

OpenOrderReport open_order(std::int32_t id, std::string symbol, std::string status = "Submitted") {
  // A fixed 100-share limit buy on one account. Only the id, symbol and status vary between calls.
  OpenOrderReport r;
  r.order_id = id;
  r.account = "DU1234567";
  r.symbol = std::move(symbol);
  r.action = "BUY";
  r.total_quantity = 100;
  r.order_type = "LMT";
  r.limit_price = 150.3;
  r.time_in_force = "DAY";
  r.status = std::move(status);
  return r;
}

// Aggregate-initialises the report in field order. Sides use the BOT/SLD words, which the gap test
// expects to come out as BUY/SELL in the fills.
ExecutionReport execution(std::int32_t order_id, std::string exec_id, std::string symbol,
                          std::string side, double shares, double price) {
  return {order_id, std::move(exec_id),  "DU1234567", std::move(symbol), std::move(side), shares,
          price,    "20250415  19:38:31"};
}

// A live streaming session against FakeGateway. The constructor connects and starts the streamer;
// tests then push scripted messages into the Script and pull events with next(); the destructor
// disconnects and joins the streamer thread.
struct Streaming {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  BrokerSession session;
  // Holds the event receiver and the thread running the streamer. It is filled only at the end of
  // a successful constructor.
  std::optional<std::pair<EventReceiver, std::thread>> started;

  // setup runs before connect, so the start-up reads (such as the executions of the day) see the
  // scripted data.
  explicit Streaming(const std::function<void(Script&)>& setup) {
    CLIENT_ID_OFFSET = 0;
    setup(*script);
    ConnectOptions o;
    // Every connect wraps the same Script in a new FakeGateway, so anything the test pushes to the
    // Script later still reaches the session.
    o.connector = [s = script](const std::string&, std::int32_t) -> Result<SharedGateway> {
      return SharedGateway(std::make_shared<FakeGateway>(s));
    };
    o.diagnostics = lines->sink();
    // Short timings keep the waits in each test to milliseconds.
    o.timings.poll_tick = 5ms;
    o.timings.ticks_per_poll = 1'000'000;  // no position polls in the way
    o.timings.order_idle = 2ms;
    Config config;
    auto connected = ibkr::connect(config, o);
    // A failed setup throws, so the test fails at construction instead of waiting in next().
    if (!connected) throw std::runtime_error(connected.error().to_string());
    session = std::move(connected).value();
    // The streamer is moved out of the session before start. Start gives back the receiver and the
    // thread that feeds it.
    auto s = std::move(*session.streamer).start();
    if (!s) throw std::runtime_error(s.error().to_string());
    started.emplace(std::move(s).value());
  }
  // Disconnect comes before the join, which waits for the streamer thread to finish.
  ~Streaming() {
    session.handle->disconnect();
    started->second.join();
  }

  // The next event of type T; other kinds are skipped.
  template <class T>
  std::optional<T> next() {
    // Gives up after ten seconds in all and returns nullopt, so the test's ASSERT_TRUE fails
    // instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<BrokerEvent> e;
      // A timeout just loops again until the deadline. Events of any other type are dropped, so a
      // test must ask for events in the order they arrive or lose the ones in between.
      if (started->first.recv_timeout(e, 50ms) != RecvStatus::Ok) continue;
      if (auto* t = std::get_if<T>(&*e)) return std::move(*t);
    }
    return std::nullopt;
  }
  // The requests made after the connect.
  std::vector<std::string> requests_since(std::size_t from) {
    // from is clamped to the current size, so a mark past the end gives an empty list instead of
    // an invalid iterator.
    auto all = script->recorded();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

// After a loss and a 1102 restore, the session reads orders and executions again. Only executions
// not known before the loss are reported as gap fills: e.01 was already known at start, so just
// e.02 and e.03 appear.
TEST(IbkrLinkStream, LossAndDataKeptReadAgainAndTellTheFillsOfTheGap) {
  // Each executions entry answers one executions request in turn: the first serves the start-up
  // read and the second the read after 1102.
  Streaming s([](Script& script) {
    // At start: one execution already known.
    script.executions.push_back({execution(9, "e.01", "AAPL", "BOT", 10, 150.1), ExecutionsEnd{}});
    // After 1102: order 12 filled meanwhile (gone from the open orders), and
    // an execution of an order this session never saw.
    script.executions.push_back({execution(9, "e.01", "AAPL", "BOT", 10, 150.1),
                                 execution(12, "e.02", "AAPL", "BOT", 100, 150.26),
                                 execution(77, "e.03", "MSFT", "SLD", 5, 20.5), ExecutionsEnd{}});
  });
  // Today's fills as known at start.
  auto known = s.next<event::FillsUpdated>();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->fills.size(), 1u);

  // The open orders for the later reread list only order 9. Order 12 is pushed as an update now
  // but is absent then, so it counts as gone.
  s.script->open_orders = {open_order(9, "AAPL"), OpenOrdersEnd{}};
  s.script->order_updates.push(open_order(9, "AAPL"));
  s.script->order_updates.push(open_order(12, "AAPL"));
  // One snapshot for each pushed update; both are awaited so that later next() calls do not pick
  // them up.
  ASSERT_TRUE(s.next<event::OrdersSnapshot>());
  ASSERT_TRUE(s.next<event::OrdersSnapshot>());

  // Everything recorded before this point belongs to connecting and start-up. The mark lets the
  // last check see only the reads caused by the notices.
  const std::size_t mark = s.script->recorded().size();
  // Link notices travel on the same order update stream as order reports, carrying only a code and
  // text.
  s.script->order_updates.push(LinkNotice{kLost.code, kLost.text});
  auto lost = s.next<event::LinkStatusChanged>();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->status, (LinkStatus{true, false}));
  EXPECT_TRUE(s.lines->wait_for("[ibkr] TWS: IB servers lost", 10s));

  s.script->order_updates.push(LinkNotice{kDataKept.code, kDataKept.text});
  auto back = s.next<event::LinkStatusChanged>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, LinkStatus{});
  // The reread snapshot holds only order 9, because the scripted open orders no longer list 12.
  auto orders = s.next<event::OrdersSnapshot>();
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].order_id, "9");
  auto gap = s.next<event::WhileDisconnected>();
  ASSERT_TRUE(gap);
  // Order 77 is included even though no order with that id was seen. The sides are turned into BUY
  // and SELL.
  EXPECT_EQ(gap->fills, (std::vector<Fill>{{"e.02", "12", "AAPL", "BUY", 100, 150.26},
                                           {"e.03", "77", "MSFT", "SELL", 5, 20.5}}));
  EXPECT_TRUE(gap->ended.empty());  // 12 filled: not "no longer working"
  EXPECT_TRUE(s.lines->wait_for(
      "[ibkr] while disconnected: BUY 100 AAPL filled at 150.26; SELL 5 MSFT filled at 20.5", 10s));
  // 1102: positions, open orders and executions, no account values.
  EXPECT_EQ(s.requests_since(mark),
            (std::vector<std::string>{"positions", "all_open_orders", "executions today"}));
}

// Code 2999 is unknown and only produces a log line. 1101 reads the account summary first, then
// positions, open orders and executions.
TEST(IbkrLinkStream, DataLostRereadsTheAccountTooAndOddNoticesAreOnlyLogged) {
  Streaming s([](Script& script) {
    // Two empty execution lists: one for the start-up read and one for the reread after 1101.
    script.executions.push_back({ExecutionsEnd{}});
    script.executions.push_back({ExecutionsEnd{}});
  });
  ASSERT_TRUE(s.next<event::FillsUpdated>());
  const std::size_t mark = s.script->recorded().size();
  // Pushed ahead of 1101, so the odd notice must not stop or change the reread that follows.
  s.script->order_updates.push(LinkNotice{2999, "Something new"});
  s.script->order_updates.push(LinkNotice{kDataLost.code, kDataLost.text});
  ASSERT_TRUE(s.next<event::PositionsSnapshot>());
  ASSERT_TRUE(s.next<event::OrdersSnapshot>());
  EXPECT_TRUE(s.lines->wait_for("[ibkr] TWS notice 2999 ignored: Something new", 10s));
  EXPECT_EQ(s.requests_since(mark),
            (std::vector<std::string>{"account_summary All " + summary_tag_list(), "positions",
                                      "all_open_orders", "executions today"}));
}

TEST(IbkrLinkStream, AFailedReadAgainReportsNoGap) {
  // The open orders do not end and the executions fail: nothing is claimed.
  Streaming s([](Script& script) { script.open_orders = {}; });
  s.script->order_updates.push(open_order(12, "AAPL"));
  ASSERT_TRUE(s.next<event::OrdersSnapshot>());
  s.script->order_updates.push(LinkNotice{kDataKept.code, kDataKept.text});
  EXPECT_TRUE(
      s.lines->wait_for("[ibkr] open orders not read again after TWS's link came back", 10s));
  EXPECT_TRUE(
      s.lines->wait_for("[ibkr] executions not read again after TWS's link came back", 10s));
  // No line may start with "[ibkr] while": a failed reread must not produce a while-disconnected
  // report.
  for (const auto& line : s.lines->all()) EXPECT_FALSE(line.starts_with("[ibkr] while")) << line;
}

}  // namespace
}  // namespace lodestar::ibkr
