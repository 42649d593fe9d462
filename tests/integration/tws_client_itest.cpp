// The TWS client against the fake TWS: connect and its failures, every
// request as the fake receives it, and how subscriptions end, with real
// threads and sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_tws.hpp"
#include "lodestar/tws/client.hpp"

using namespace lodestar::tws;
using lodestar::testing::FakeTws;
using namespace std::chrono_literals;
using Fields = FakeTws::Fields;

namespace {

// Short enough for failing cases, long enough for a loaded machine.
ConnectOptions quick_options() {
  // Each wait is five seconds; the time-out cases shorten only the handshake and ready waits, to
  // 300 ms.
  ConnectOptions o;
  o.connect_timeout = 5s;
  o.handshake_timeout = 5s;
  o.ready_timeout = 5s;
  o.slot_wait = 5s;
  return o;
}

// Connects to the fake on loopback. A failure is recorded as a non-fatal test failure with its
// text and returns nullptr, so every caller follows with ASSERT_NE on the result.
std::shared_ptr<TwsClient> connect_to(const FakeTws& fake, int client_id = 2001,
                                      ConnectOptions options = quick_options()) {
  auto c =
      TwsClient::connect("127.0.0.1", static_cast<std::uint16_t>(fake.port()), client_id, options);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  return c.ok() ? c.value() : nullptr;
}

// Reads a subscription to its end (each wait limited), failing the test on a
// time-out.
template <class T>
std::vector<T> drain(Subscription<T>& sub) {
  // next(10s) returns an item or nothing; nothing means either the stream ended or the wait ran
  // out, and only ended() tells the two apart, so a time-out fails the test but still returns the
  // items read so far.
  std::vector<T> items;
  for (;;) {
    auto item = sub.next(10s);
    if (item) {
      items.push_back(std::move(*item));
      continue;
    }
    EXPECT_TRUE(sub.ended()) << "timed out";
    return items;
  }
}

// Request ids appear in the fake's recorded fields as decimal text, so expected Fields are built
// with this.
std::string id_text(int id) {
  return std::to_string(id);
}

}  // namespace

// ---- Connect -------------------------------------------------------------------

TEST(TwsConnect, HandshakeReadinessAndWhatTheServerReceived) {
  // The scenario sets only the accounts and the first order id; the server version and connection
  // time checked below come from the fake when the scenario leaves them out.
  auto fake = FakeTws::start(R"({"accounts": ["DU1234567", "DU7654321"], "next_valid_id": 43})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(client->connection_time(), "20250415 19:38:30 British Summer Time");
  EXPECT_EQ(client->client_id(), 2001);
  EXPECT_EQ(client->managed_accounts(), (std::vector<std::string>{"DU1234567", "DU7654321"}));
  // next_order_id starts at the id from the handshake and counts up by one per call: 43, then 44.
  EXPECT_EQ(client->next_order_id(), 43);
  EXPECT_EQ(client->next_order_id(), 44);

  // received[0] is the client's hello, carrying the version range 100..176; received[1] carries
  // the client id given to connect_to as its third field.
  const auto received = fake->received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0].at("hello"), "v100..176");
  EXPECT_EQ(received[1].at("fields").get<Fields>(), (Fields{"71", "2", "2001", ""}));
}

TEST(TwsConnect, FailuresNameTheirCause) {
  // For each case: the expected kind, substrings that must all appear in the error text, and the
  // TWS error code, 0 when the failure carries none.
  struct Case {
    const char* name;
    const char* scenario;
    TwsError::Kind kind;
    std::vector<std::string> text_parts;
    int code;
  };
  const Case cases[] = {
      {"refused", R"({"failure": "refuse"})", TwsError::Kind::Refused, {"Connection refused"}, 0},
      {"closed on hello",
       R"({"failure": "close_on_hello"})",
       TwsError::Kind::ConnectionReset,
       {"connection reset"},
       0},
      {"handshake reply cut in half",
       R"({"failure": "cut_message"})",
       TwsError::Kind::ConnectionReset,
       {"connection reset"},
       0},
      {"silent peer",
       R"({"failure": "silent"})",
       TwsError::Kind::TimedOut,
       {"timed out after 300 ms waiting for the handshake reply"},
       0},
      {"silent after START_API",
       R"({"failure": "silent_after_start"})",
       TwsError::Kind::TimedOut,
       {"timed out after 300 ms waiting for the next valid id and managed accounts"},
       0},
      {"old server",
       R"({"server_version": 173})",
       TwsError::Kind::Version,
       {"TWS/IB Gateway too old: server version 173, need 176 (TWS/IBG 10.19 or newer)"},
       0},
      {"newer than announced",
       R"({"server_version": 180})",
       TwsError::Kind::Version,
       {"unsupported server version 180, need 176"},
       0},
      {"absurd length",
       R"({"failure": "absurd_length"})",
       TwsError::Kind::Protocol,
       {"bad message length 4294967280"},
       0},
      {"client id in use",
       R"({"failure": "error_before_close"})",
       TwsError::Kind::ConnectionReset,
       {"connection reset",
        "TWS error 326: Unable to connect as the client id is already in use. Retry with a "
        "unique client id."},
       326},
      {"cannot connect",
       R"({"failure": "error_before_close", "failure_error": [502, "Couldn't connect to TWS."]})",
       TwsError::Kind::ConnectionReset,
       {"connection reset", "TWS error 502: Couldn't connect to TWS."},
       502},
  };
  // Each case starts its own fake, so a failure scenario cannot affect the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = FakeTws::start(c.scenario);
    ConnectOptions options = quick_options();
    // Only time-out cases shorten the waits, to 300 ms, the figure their expected texts quote; the
    // other cases keep five seconds.
    const bool times_out = c.kind == TwsError::Kind::TimedOut;
    if (times_out) {
      options.handshake_timeout = 300ms;
      options.ready_timeout = 300ms;
    }
    auto result =
        TwsClient::connect("127.0.0.1", static_cast<std::uint16_t>(fake->port()), 2001, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
    // Texts are matched by substring, so each part only has to appear somewhere in the message.
    for (const auto& part : c.text_parts) {
      EXPECT_NE(result.error().text.find(part), std::string::npos) << result.error().text;
    }
    EXPECT_EQ(result.error().code, c.code);
  }
}

TEST(TwsConnect, ParsesAddresses) {
  EXPECT_EQ(parse_address("127.0.0.1:4002").value(),
            (std::pair<std::string, std::uint16_t>{"127.0.0.1", 4002}));
  EXPECT_EQ(parse_address("[::1]:7497").value().first, "::1");
  EXPECT_EQ(parse_address("gateway.local:4001").value().second, 4001);
  // Rejected: empty input, a missing port, an empty host or port, port 0, port 65536 (above 16
  // bits), a non-numeric port, an IPv6 host without brackets, and a bracketed host with no colon
  // after it; each must report Invalid.
  for (const char* bad : {"", "127.0.0.1", "host:", ":4002", "host:0", "host:65536", "host:x",
                          "::1:4002", "[::1]4002"}) {
    auto r = parse_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, TwsError::Kind::Invalid);
  }
}

// ---- Requests against the demo scenario ------------------------------------------------

class TwsRequests : public ::testing::Test {
 protected:
  // One fake serves the whole suite: it is created once, owned through this raw pointer and
  // deleted at teardown, while SetUp gives each test a fresh client on it.
  static void SetUpTestSuite() { fake_ = FakeTws::start().release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    client_ = connect_to(*fake_);
    ASSERT_NE(client_, nullptr);
  }
  static FakeTws* fake_;
  std::shared_ptr<TwsClient> client_;
};
FakeTws* TwsRequests::fake_ = nullptr;

TEST_F(TwsRequests, AccountSummaryRowsEndAndCancel) {
  const std::string tags = "NetLiquidation,TotalCashValue,$LEDGER:ALL";
  auto sub = client_->request_account_summary("All", tags);
  ASSERT_TRUE(sub.ok()) << sub.error().text;
  const int id = sub->request_id();
  // Request ids from the client are at least 1 << 30, that is 1073741824.
  EXPECT_GE(id, 1 << 30);
  auto rows = drain(*sub);
  // In the demo scenario the three tags give ten rows; rows[1] carries the NetLiquidation value
  // and the request id.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[1].tag, "NetLiquidation");
  EXPECT_EQ(rows[1].value, "1002345.67");
  EXPECT_EQ(rows[1].req_id, id);
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::EndMarker);
  sub->cancel();
  // The fake recorded the request with its id, group and tags, and cancel() sends a second message
  // carrying the same id.
  EXPECT_EQ(fake_->wait_for_message("62").value(), (Fields{"62", "1", id_text(id), "All", tags}));
  EXPECT_EQ(fake_->wait_for_message("63").value(), (Fields{"63", "1", id_text(id)}));
  // A cancel after the end marker does not change the end reason.
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::EndMarker);  // the end stays the end
}

TEST_F(TwsRequests, PositionsAndTheirCancelOnRelease) {
  // The fake is shared by the suite and keeps earlier tests' messages, so only messages after this
  // count belong to this test.
  const auto before = fake_->messages().size();
  {
    auto sub = client_->request_positions();
    ASSERT_TRUE(sub.ok());
    auto positions = drain(*sub);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].contract.symbol, "TSLA");
    EXPECT_EQ(positions[0].position, 500.0);
    EXPECT_EQ(positions[1].position, -5.0);
    EXPECT_EQ(positions[1].avg_cost, 3.2541642);
  }
  // Leaving the scope releases the subscription, which sends the cancel without an explicit
  // cancel(); waiting for it ensures the slice below is complete.
  ASSERT_TRUE(fake_->wait_for_message("64").has_value());
  auto all = fake_->messages();
  // After `before` the fake has exactly two messages from this test: the request and its cancel.
  std::vector<Fields> mine(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(mine, (std::vector<Fields>{{"61", "1"}, {"64", "1"}}));
}

TEST_F(TwsRequests, AllOpenOrdersSnapshot) {
  auto sub = client_->request_all_open_orders();
  ASSERT_TRUE(sub.ok());
  auto items = drain(*sub);
  // Connection notices may arrive in between; only the orders matter here.
  std::erase_if(items, [](const auto& i) { return std::holds_alternative<ErrorMessage>(i); });
  ASSERT_EQ(items.size(), 2u);
  // The first order item is the open order, the second its status.
  const auto& open = std::get<OpenOrder>(items[0]);
  EXPECT_EQ(open.order.order_id, 7);
  EXPECT_EQ(open.order.order_type, "LMT");
  EXPECT_EQ(open.order.lmt_price, 180.5);
  EXPECT_EQ(open.order.tif, "GTC");
  EXPECT_EQ(open.state.status, "Submitted");
  EXPECT_EQ(std::get<OrderStatus>(items[1]).remaining, 100.0);
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::EndMarker);
  // This request carries no request id, only its type and version.
  EXPECT_EQ(fake_->wait_for_message("16").value(), (Fields{"16", "1"}));
}

TEST_F(TwsRequests, ContractDetailsFoundAndNotFound) {
  auto found = client_->request_contract_details(Contract::stock("TSLA"));
  ASSERT_TRUE(found.ok());
  auto details = drain(*found);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].contract.con_id, 76792991);
  EXPECT_EQ(details[0].long_name, "TESLA INC");
  // trading_hours holds two entries separated by ';'.
  EXPECT_EQ(split_list(details[0].trading_hours, ';').size(), 2u);
  EXPECT_EQ(found->end()->reason, StreamEnd::Reason::EndMarker);
  // The recorded request lists every contract field, with empty or zero values where
  // Contract::stock leaves one unset.
  EXPECT_EQ(fake_->wait_for_message("9").value(),
            (Fields{"9", "8", id_text(found->request_id()), "0", "TSLA", "STK", "", "0", "", "",
                    "SMART", "", "USD", "", "", "0", "", "", ""}));

  // The fake knows no ZZZZ: the stream has no items and ends with reason Error, and the error text
  // is "TWS error 200: " followed by the server's message.
  auto missing = client_->request_contract_details(Contract::stock("ZZZZ"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(drain(*missing).empty());
  ASSERT_TRUE(missing->error().has_value());
  EXPECT_EQ(missing->end()->reason, StreamEnd::Reason::Error);
  EXPECT_EQ(missing->error()->code, 200);
  EXPECT_EQ(missing->error()->text,
            "TWS error 200: No security definition has been found for the request");
}

TEST_F(TwsRequests, MatchingSymbols) {
  auto sub = client_->request_matching_symbols("TSLA");
  ASSERT_TRUE(sub.ok());
  auto found = drain(*sub);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].contract.symbol, "TSLA");
  EXPECT_EQ(found[0].contract.description, "TESLA INC");
  EXPECT_EQ(found[0].derivative_sec_types, (std::vector<std::string>{"CFD", "OPT"}));
  EXPECT_EQ(fake_->wait_for_message("81").value(),
            (Fields{"81", id_text(sub->request_id()), "TSLA"}));

  // A search that matches nothing still ends with the end marker, unlike the contract-details miss
  // above.
  auto none = client_->request_matching_symbols("NOPE");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(drain(*none).empty());
  EXPECT_EQ(none->end()->reason, StreamEnd::Reason::EndMarker);
}

TEST_F(TwsRequests, PnlUpdatesThenCancelOnRelease) {
  auto sub = client_->request_pnl("DU1234567");
  ASSERT_TRUE(sub.ok());
  const int id = sub->request_id();
  // A PnL stream never ends by itself, so the test reads one update instead of draining.
  auto update = sub->next(10s);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->daily_pnl, -152.37);
  EXPECT_EQ(update->unrealized_pnl, 1031.5);
  EXPECT_EQ(update->realized_pnl, 27.8);
  EXPECT_EQ(fake_->wait_for_message("92").value(), (Fields{"92", id_text(id), "DU1234567", ""}));
  sub->cancel();
  EXPECT_EQ(fake_->wait_for_message("93").value(), (Fields{"93", id_text(id)}));
  // An explicit cancel ends the stream with Cancelled, not EndMarker.
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::Cancelled);
}

TEST_F(TwsRequests, ManagedAccountsOnRequest) {
  auto accounts = client_->request_managed_accounts(10s);
  ASSERT_TRUE(accounts.ok()) << accounts.error().text;
  EXPECT_EQ(accounts.value(), std::vector<std::string>{"DU1234567"});
}

TEST_F(TwsRequests, ConcurrentOrderIdsAreDistinct) {
  std::vector<std::future<std::vector<int>>> workers;
  // Four threads each take 200 ids from one client; 800 distinct values in the set mean no id was
  // handed out twice.
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      std::vector<int> ids;
      for (int i = 0; i < 200; ++i) ids.push_back(client_->next_order_id());
      return ids;
    }));
  }
  std::set<int> all;
  for (auto& w : workers) {
    for (int id : w.get()) all.insert(id);
  }
  EXPECT_EQ(all.size(), 800u);
}

// ---- Orders ----------------------------------------------------------------------

TEST(TwsOrders, PlaceOrderBytesAndTheUpdateStreamOfAFill) {
  // With next_valid_id 5 the first order id is 5, and that id is the second field of the expected
  // message.
  auto fake = FakeTws::start(R"({"on_place_order": "fill", "next_valid_id": 5})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());

  Order order;
  order.action = "BUY";
  order.total_quantity = 100;
  order.order_type = "MKT";
  order.tif = "DAY";
  order.account = "DU1234567";
  const int id = client->next_order_id();
  EXPECT_EQ(id, 5);
  ASSERT_TRUE(client->place_order(id, Contract::stock("AAPL"), order).ok());

  // The reference PLACE_ORDER of a market buy of 100 AAPL, as the fake received it.
  const std::string v12 =
      "3|5|0|AAPL|STK||0|||SMART||USD|||||BUY|100|MKT|||DAY||DU1234567||0||1|0|0|0|0|0|0|0||0|||"
      "|||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|"
      "0||||0|||";
  // Each field ends at a '|'. The reference ends with '|', so its last field is kept and no extra
  // empty field is added; for example "3|5|" gives {"3", "5"}, while "||" gives two empty fields.
  Fields want;
  std::string cur;
  for (char ch : v12) {
    if (ch == '|') {
      want.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  // The whole message is compared field by field.
  EXPECT_EQ(fake->wait_for_message("3").value(), want);

  // Submitted, then the fill: execution, open order and status Filled, commission.
  std::vector<std::string> kinds;
  std::string last_status;
  // Six order updates are expected; ErrorMessage items are read but not counted. If none arrives
  // within 10 s, the test stops and reports how many had been counted.
  while (kinds.size() < 6) {
    auto u = updates->next(10s);
    ASSERT_TRUE(u.has_value()) << "after " << kinds.size() << " updates";
    std::visit(
        [&](auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, OpenOrder>) kinds.push_back("open");
          if constexpr (std::is_same_v<T, OrderStatus>) {
            kinds.push_back("status");
            last_status = m.status;
          }
          if constexpr (std::is_same_v<T, Execution>) kinds.push_back("execution");
          if constexpr (std::is_same_v<T, CommissionReport>) kinds.push_back("commission");
          if constexpr (std::is_same_v<T, ErrorMessage>) {
          }  // notices may interleave
        },
        *u);
  }
  // First Submitted (open, status); then the fill: execution, open order and status, then
  // commission.
  EXPECT_EQ(kinds, (std::vector<std::string>{"open", "status", "execution", "open", "status",
                                             "commission"}));
  EXPECT_EQ(last_status, "Filled");
  // After the six updates nothing more is queued; try_next returns at once instead of waiting.
  EXPECT_TRUE(updates->try_next() == std::nullopt);
}

TEST(TwsOrders, CancelEndsOnTheFinalStatusOrOnTwsError) {
  // With "submit" the order stays working, so it can be cancelled.
  auto fake = FakeTws::start(R"({"on_place_order": "submit"})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  Order order;
  order.action = "SELL";
  order.total_quantity = 50;
  order.order_type = "LMT";
  order.lmt_price = 250.5;
  order.tif = "GTC";
  order.account = "DU1234567";
  const int id = client->next_order_id();
  ASSERT_TRUE(client->place_order(id, Contract::stock("AAPL"), order).ok());
  ASSERT_TRUE(fake->wait_for_message("3").has_value());

  // cancel_order returns a stream of the order's replies that ends with the end marker once the
  // final status Cancelled arrives.
  auto cancel = client->cancel_order(id);
  ASSERT_TRUE(cancel.ok());
  auto replies = drain(*cancel);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(std::get<OrderStatus>(replies.back()).status, "Cancelled");
  EXPECT_EQ(cancel->end()->reason, StreamEnd::Reason::EndMarker);
  // The recorded cancel carries the order id followed by an empty field.
  EXPECT_EQ(fake->wait_for_message("4").value(), (Fields{"4", "1", id_text(id), ""}));

  // Order 999 was never placed: no replies, and the stream ends with reason Error and code 10147.
  auto unknown = client->cancel_order(999);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(drain(*unknown).empty());
  EXPECT_EQ(unknown->end()->reason, StreamEnd::Reason::Error);
  EXPECT_EQ(unknown->error()->code, 10147);
}

// ---- How subscriptions end -------------------------------------------------------------

TEST(TwsSubscriptions, SilentStreamTimesOutWithoutEnding) {
  // An empty "pnl" list means the fake sends no PnL updates.
  auto fake = FakeTws::start(R"({"pnl": []})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  auto sub = client->request_pnl("DU1234567");
  ASSERT_TRUE(sub.ok());
  // Neither try_next nor a 100 ms next returns an item, yet the stream has not ended and has no
  // end reason: a time-out is not an end.
  EXPECT_EQ(sub->try_next(), std::nullopt);
  EXPECT_EQ(sub->next(100ms), std::nullopt);
  EXPECT_FALSE(sub->ended());
  EXPECT_FALSE(sub->end().has_value());
}

TEST(TwsSubscriptions, ReleasingTheClientWakesABlockedReaderOnAnotherThread) {
  auto fake = FakeTws::start(R"({"pnl": []})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  auto sub = client->request_pnl("DU1234567");
  ASSERT_TRUE(sub.ok());
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.ok());

  // The flag is set just before the reader calls next, and the main thread spins until it is set,
  // so the reset very likely lands while the reader is blocked.
  std::atomic<bool> waiting{false};
  auto reader = std::async(std::launch::async, [&] {
    waiting = true;
    auto item = sub->next(60s);
    return !item.has_value() && sub->ended();
  });
  while (!waiting) std::this_thread::yield();
  // Dropping the last shared_ptr ends the client. Every open stream, including order updates, ends
  // with Disconnected and the text "disconnected", which wakes the blocked reader.
  client.reset();  // the last reference
  // 30 s is well below the reader's 60 s wait, so a ready future means the disconnect woke the
  // reader, not its own time-out.
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::Disconnected);
  EXPECT_EQ(sub->error()->text, "disconnected");
  EXPECT_EQ(updates->end()->reason, StreamEnd::Reason::Disconnected);
  sub->cancel();  // after the client is gone: harmless
}

TEST(TwsSubscriptions, ErrorForTheRequestEndsItButNoticesDoNot) {
  // The fake puts the request's id in place of {req_id}. A 2104 notice for the request, one PnL
  // row with daily 1.5 and empty fields, then error 321 for the request.
  auto fake = FakeTws::start(R"({"replies": {"92": [
      ["4", "2", "{req_id}", "2104", "Market data farm connection is OK:usfarm", ""],
      ["94", "{req_id}", "1.5", "", ""],
      ["4", "2", "{req_id}", "321", "Error validating request.-'bW' : cause - no account", ""]]}})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  auto sub = client->request_pnl("DU0000000");
  ASSERT_TRUE(sub.ok());
  auto items = drain(*sub);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].daily_pnl, 1.5);
  // An empty field decodes as nullopt, not zero.
  EXPECT_EQ(items[0].unrealized_pnl, std::nullopt);
  // Only the 321 error ended the stream; the 2104 notice with the same id did not.
  EXPECT_EQ(sub->end()->reason, StreamEnd::Reason::Error);
  EXPECT_EQ(sub->error()->code, 321);
  // An error for one request leaves the connection up.
  EXPECT_TRUE(client->is_connected());
}

TEST(TwsSubscriptions, LostConnectionEndsEveryStreamAndLaterRequestsFail) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* text;
  };
  // Each case breaks the connection in reply to the positions request: the peer closes, half a
  // message is sent and then the peer closes, or a length prefix above the limit is sent. The
  // expected text quotes the length and the limit.
  const Case cases[] = {
      {"peer closes", R"({"replies": {"61": [{"close": true}]}})",
       "connection lost: connection reset by TWS"},
      {"message cut in half",
       R"({"replies": {"61": [{"half": ["61", "3", "DU1234567", "1", "X"]}, {"close": true}]}})",
       "connection lost: connection reset by TWS"},
      {"absurd length", R"({"replies": {"61": [{"bytes_hex": "fffffff0"}]}})",
       "connection lost: bad message length 4294967280 (limit 16777215)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = FakeTws::start(c.scenario);
    auto client = connect_to(*fake);
    ASSERT_NE(client, nullptr);
    auto updates = client->order_updates();
    ASSERT_TRUE(updates.ok());
    auto positions = client->request_positions();
    ASSERT_TRUE(positions.ok());
    // The positions stream ends with no items, reason Disconnected and the connection-loss text.
    EXPECT_TRUE(drain(*positions).empty());
    EXPECT_EQ(positions->end()->reason, StreamEnd::Reason::Disconnected);
    EXPECT_EQ(positions->error()->text, c.text);
    // The order-update stream receives only connection notices, then ends; the loop stops when
    // next returns nothing.
    while (auto u = updates->next(10s)) {
      EXPECT_TRUE(std::holds_alternative<ErrorMessage>(*u));  // the connection notices
    }
    EXPECT_TRUE(updates->ended());
    EXPECT_FALSE(client->is_connected());
    // After the loss, new requests fail at once with NotConnected instead of opening a stream, and
    // place_order fails too.
    auto later = client->request_pnl("DU1234567");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().kind, TwsError::Kind::NotConnected);
    EXPECT_FALSE(client->place_order(1, Contract::stock("AAPL"), Order{}).ok());
  }
}

TEST(TwsSubscriptions, SlotsWaitForReleaseAndOtherwiseReportBusy) {
  // Empty reply lists for both requests mean neither stream ever ends, so each keeps its slot
  // until it is cancelled.
  auto fake = FakeTws::start(R"({"replies": {"61": [], "62": []}})");  // requests stay open
  ConnectOptions options = quick_options();
  // A request that finds no free slot waits 200 ms, then reports Busy.
  options.slot_wait = 200ms;
  auto client = connect_to(*fake, 2001, options);
  ASSERT_NE(client, nullptr);

  auto first = client->request_positions();
  ASSERT_TRUE(first.ok());
  auto second = client->request_positions();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, TwsError::Kind::Busy);
  first->cancel();
  // cancel() frees the positions slot at once, so a new request succeeds.
  EXPECT_TRUE(client->request_positions().ok());

  auto a = client->request_account_summary("All", "NetLiquidation");
  auto b = client->request_account_summary("All", "NetLiquidation");
  ASSERT_TRUE(a.ok() && b.ok());
  // Account summaries allow two open requests; a third reports Busy.
  auto c = client->request_account_summary("All", "NetLiquidation");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, TwsError::Kind::Busy);

  // A waiting request takes the slot as soon as it is released.
  options.slot_wait = 30s;
  // A second client, id 2002, waits up to 30 s for a free slot, so its third summary request
  // blocks on a thread instead of failing.
  auto patient = connect_to(*fake, 2002, options);
  ASSERT_NE(patient, nullptr);
  auto p1 = patient->request_account_summary("All", "A");
  auto p2 = patient->request_account_summary("All", "B");
  ASSERT_TRUE(p1.ok() && p2.ok());
  auto third = std::async(std::launch::async,
                          [&] { return patient->request_account_summary("All", "C").ok(); });
  // After 100 ms the third request is still waiting for a slot.
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  // Cancelling p1 frees a slot, and the waiting request takes it.
  p1->cancel();
  ASSERT_EQ(third.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(third.get());
}

TEST(TwsSubscriptions, UndecodableMessagesAreSkippedAndCounted) {
  // Two extra messages arrive before the positions: one whose order id field is not a number, and
  // one with id 49, which the client does not know.
  auto fake = FakeTws::start(R"({"after_ready": [["9", "1", "abc"], ["49", "1", "1700000000"]],
                                 "positions": [{"account": "DU1", "con_id": 1, "symbol": "X",
                                                "position": "1", "avg_cost": "2"}]})");
  auto client = connect_to(*fake);
  ASSERT_NE(client, nullptr);
  auto sub = client->request_positions();
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(drain(*sub).size(), 1u);              // sent after the bad message: it was read by then
  EXPECT_EQ(client->undecodable_messages(), 1u);  // the unknown id 49 is not counted
  // The decode error names the message, the field and the text that failed to parse.
  EXPECT_EQ(client->last_decode_error(), "NEXT_VALID_ID: field orderId is not a number: \"abc\"");
  // A message that cannot be decoded is skipped without dropping the connection.
  EXPECT_TRUE(client->is_connected());
}
