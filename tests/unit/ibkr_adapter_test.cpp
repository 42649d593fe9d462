// The IBKR adapter against a scripted TWS API session: connect, snapshots,
// the handle's operations and the streamer threads (with short intervals).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ibkr_fake_gateway.hpp"
#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::Lines;
using testing::Script;

// Upper bound for every wait on another thread; waits return as soon as their condition holds, so
// a large bound only matters when something is stuck.
constexpr auto kPatience = 10s;  // for conditions that normally hold within milliseconds

// Each fixture owns a fresh Script and Lines, shared with every FakeGateway it hands out, so a
// test can change the script after connecting and later requests see the change.
struct Fixture {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  // One entry per connector call, in call order, including refused attempts.
  std::vector<std::pair<std::string, std::int32_t>> dialed;
  // When set, the connector returns this text as a config error instead of a gateway.
  std::optional<std::string> refuse;
  Config config;

  // Resets the process-wide client-id offset so every test's first connection uses the base id;
  // the tests expect 2001 and then 2002.
  Fixture() { CLIENT_ID_OFFSET = 0; }

  // The connector lambda captures this, so the fixture must outlive every session it connects. The
  // short timings make the streamer threads poll about every 20 ms (four 5 ms ticks), so the
  // streamer tests finish quickly.
  ConnectOptions options() {
    ConnectOptions o;
    o.connector = [this](const std::string& address,
                         std::int32_t client_id) -> Result<SharedGateway> {
      dialed.emplace_back(address, client_id);
      if (refuse) return Error::config(*refuse);
      return SharedGateway(std::make_shared<FakeGateway>(script));
    };
    o.diagnostics = lines->sink();
    o.timings.poll_tick = 5ms;
    o.timings.ticks_per_poll = 4;
    o.timings.order_idle = 2ms;
    return o;
  }
  Result<BrokerSession> connect_now() { return ibkr::connect(config, options()); }
  // A failed connect is recorded as a non-fatal failure with its error text, so the test log says
  // why.
  BrokerSession session() {
    auto s = connect_now();
    if (!s) ADD_FAILURE() << s.error().to_string();
    return std::move(s).value();
  }
};

// Currency defaults to USD; tests pass "" or "BASE" to show that currency does not stop a row from
// being read.
SummaryRow row(std::string account, std::string tag, std::string value,
               std::string currency = "USD") {
  return {std::move(account), std::move(tag), std::move(value), std::move(currency)};
}

// A fixed working-order report for account DU1234567: BUY 100 AAPL with limit 190.5 and DAY; only
// the id, type and raw TWS status vary.
OpenOrderReport open_order(std::int32_t id, std::string type = "LMT",
                           std::string status = "Submitted") {
  OpenOrderReport r;
  r.order_id = id;
  r.account = "DU1234567";
  r.symbol = "AAPL";
  r.action = "BUY";
  r.total_quantity = 100;
  r.order_type = std::move(type);
  r.limit_price = 190.5;
  r.time_in_force = "DAY";
  r.status = std::move(status);
  return r;
}

// Fields in order are id, status, filled, remaining and average price; the defaults describe an
// untouched 100-share order.
OrderStatusReport status_report(std::int32_t id, std::string status, double filled = 0,
                                double remaining = 100, double avg = 0) {
  return {id, std::move(status), filled, remaining, avg};
}

// ---------------------------------------------------------------- connect

TEST(IbkrConnect, DefaultsAndTheSecondConnectionsClientId) {
  Fixture f;
  ASSERT_TRUE(f.connect_now());
  ASSERT_TRUE(f.connect_now());
  ASSERT_EQ(f.dialed.size(), 2u);
  EXPECT_EQ(f.dialed[0], (std::pair<std::string, std::int32_t>{"127.0.0.1:4002", 2001}));
  EXPECT_EQ(f.dialed[1].second, 2002);
  const auto lines = f.lines->all();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001");
  EXPECT_EQ(lines[1], "[ibkr] connected successfully (server_version=176)");
}

TEST(IbkrConnect, ConfiguredAddressAndClientId) {
  Fixture f;
  f.config.broker.gateway_address = "10.0.0.5:7497";
  f.config.broker.client_id = 17;
  ASSERT_TRUE(f.connect_now());
  EXPECT_EQ(f.dialed.at(0), (std::pair<std::string, std::int32_t>{"10.0.0.5:7497", 17}));
}

TEST(IbkrConnect, FailedConnectionNamesAddressIdAndHint) {
  Fixture f;
  f.refuse = "Connection refused (127.0.0.1:4002)";
  auto s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::ConfigError);
  // The error names the address, the client id and a hint, joined to the connector's message with
  // an em dash.
  EXPECT_EQ(s.error().payload(),
            "Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): Connection "
            "refused (127.0.0.1:4002) \u2014 is TWS/Gateway running and accepting API "
            "connections?");
  // The offset advances also for a failed attempt.
  f.refuse = "connection reset by TWS during the handshake";
  // The second attempt uses 2002, and its message also raises a possible duplicate client_id.
  s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().payload().starts_with(
      "Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2002): connection reset"))
      << s.error().payload();
  EXPECT_NE(s.error().payload().find("duplicate client_id"), std::string::npos);
}

// The configured account is used when TWS lists it; otherwise the first listed account is used.
// The P&L subscription key shows which account became current.
TEST(IbkrConnect, CurrentAccountIsTheConfiguredOneOrTheFirst) {
  Fixture f;
  f.script->accounts = std::vector<std::string>{"DU111", "DU222"};
  f.config.account.id = "DU222";
  BrokerSession chosen = f.session();
  ASSERT_TRUE(chosen.state.current_account);
  EXPECT_EQ(chosen.state.current_account->id, "DU222");
  ASSERT_EQ(chosen.state.accounts.size(), 2u);
  EXPECT_EQ(chosen.state.accounts[0].id, "DU111");
  EXPECT_EQ(chosen.state.accounts[1].paper_money, true);
  // connection_status in the returned state stays "Disconnected" even though connect succeeded.
  EXPECT_EQ(chosen.state.connection_status, "Disconnected");

  f.config.account.id = "DU999";  // unknown: silently the first one
  BrokerSession fallback = f.session();
  EXPECT_EQ(fallback.state.current_account->id, "DU111");
  EXPECT_EQ(f.script->count("account_pnl DU111 []"), 1);
}

// The paper-account check runs straight after the account list: nothing but managed_accounts was
// requested, and the gateway is released before the error is returned.
TEST(IbkrConnect, LiveAccountIsRefusedBeforeAnySnapshotRequest) {
  Fixture f;
  f.script->accounts = std::vector<std::string>{"U7654321"};
  auto s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::LiveAccountGuard);
  EXPECT_EQ(s.error().to_string(),
            "live account guard: account U7654321 is not a paper account (paperMoney=Some(false)). "
            "Set allow_live = true to trade on live accounts.");
  EXPECT_EQ(f.script->recorded(), std::vector<std::string>{"managed_accounts"});
  EXPECT_TRUE(f.script->released);  // the session is closed again

  f.config.account.allow_live = true;
  BrokerSession allowed = f.session();
  EXPECT_EQ(allowed.state.current_account->id, "U7654321");
}

// A failing account list and an empty one both fail connect, each with its own text.
TEST(IbkrConnect, AccountListFailures) {
  Fixture f;
  f.script->accounts = Error::config("timed out after 30000 ms waiting for managed accounts");
  auto s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().payload(),
      "Failed to get managed accounts: timed out after 30000 ms waiting for managed accounts");
  f.script->accounts = std::vector<std::string>{};
  s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().payload(), "No managed accounts returned by TWS");
}

// Unlike the snapshots, failing to start the order-update or P&L stream fails connect.
TEST(IbkrConnect, SubscriptionFailures) {
  Fixture f;
  f.script->order_updates_failure = "not connected";
  auto s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().payload(), "Failed to start order update stream: not connected");
  // Cleared so the second connect gets past the order stream and reaches the P&L subscription.
  f.script->order_updates_failure.reset();
  f.script->pnl_failure = "TWS error 321: bad account";
  s = f.connect_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().payload(), "Failed to start P&L stream: TWS error 321: bad account");
}

// Summary rows for other accounts and zero-quantity positions are dropped, so nothing is applied.
// The recorded list fixes the request order: accounts, positions, open orders, the summary for All
// with the tag list, the order stream, then P&L for the current account.
TEST(IbkrConnect, EmptySnapshotsApplyNothing) {
  Fixture f;
  f.script->summary = {row("DU999", "NetLiquidation", "5"), SummaryEnd{}};  // other account only
  f.script->positions = {PositionReport{"DU1234567", 1, "FLAT", 0, 10}, PositionsEnd{}};
  BrokerSession s = f.session();
  EXPECT_TRUE(s.state.positions.empty());
  EXPECT_TRUE(s.state.orders.empty());
  EXPECT_FALSE(s.state.metrics.has_value());
  EXPECT_TRUE(s.state.metrics_by_account.empty());
  EXPECT_EQ(f.script->recorded(),
            (std::vector<std::string>{"managed_accounts", "positions", "all_open_orders",
                                      "account_summary All " + summary_tag_list(), "order_updates",
                                      "account_pnl DU1234567 []"}));
}

TEST(IbkrConnect, SnapshotsFillTheState) {
  Fixture f;
  f.script->accounts = std::vector<std::string>{"DU1234567", "DU7654321"};
  f.script->summary = {
      row("DU1234567", "AccountType", "INDIVIDUAL", ""),
      row("DU1234567", "NetLiquidation", "1.5e6"),
      row("DU7654321", "EquityWithLoanValue", "999"),
      row("DU1234567", "EquityWithLoanValue", "1002345.67"),
      row("DU1234567", "AvailableFunds", ""),
      row("DU1234567", "UnrealizedPnL", "-1.24"),
      row("DU1234567", "UnrealizedPnL", "-1.04", "BASE"),  // the last row of a tag wins
      SummaryEnd{},
      row("DU1234567", "TotalCashValue", "1"),  // after the end: not read
  };
  // Of four reports, the flat AAPL row and the other account's row are dropped, leaving TSLA and
  // EVK in the order received.
  f.script->positions = {PositionReport{"DU1234567", 76792991, "TSLA", 500, 196.77},
                         PositionReport{"DU1234567", 47527197, "EVK", -5, 3.25},
                         PositionReport{"DU1234567", 265598, "AAPL", 0, 0},
                         PositionReport{"DU7654321", 265598, "AAPL", 10, 150}, PositionsEnd{}};
  // Order 5's earlier PreSubmitted status overrides its report's Submitted, which gives PENDING.
  // The 2104 message is skipped, and Inactive maps to REJECTED. Wire types map to MARKET, TRAIL
  // and STOP_LIMIT.
  f.script->open_orders = {
      status_report(5, "PreSubmitted", 0, 100, 0),  // before its open-order report
      open_order(5, "MKT", "Submitted"),
      open_order(6, "TRAIL", "PreSubmitted"),
      status_report(6, "Submitted"),  // after its report: the report's status stays
      TwsMessage{2104, "TWS error 2104: Market data farm connection is OK:usfarm"},
      open_order(7, "STP LMT", "Inactive"),
      OpenOrdersEnd{},
  };
  BrokerSession s = f.session();

  ASSERT_EQ(s.state.positions.size(), 2u);
  EXPECT_EQ(s.state.positions[0].symbol, "TSLA");
  EXPECT_EQ(s.state.positions[1].quantity, -5);
  // The positions request is cancelled once after its end marker; the summary below is cancelled
  // likewise.
  EXPECT_EQ(f.script->positions_cancels, 1);

  ASSERT_EQ(s.state.orders.size(), 3u);
  EXPECT_EQ(s.state.orders[0].status, "PENDING");
  EXPECT_EQ(s.state.orders[0].order_type, "MARKET");
  EXPECT_EQ(s.state.orders[0].remaining_quantity, 100);
  EXPECT_EQ(s.state.orders[1].status, "PENDING");
  EXPECT_EQ(s.state.orders[1].order_type, "TRAIL");
  // With no status applied, filled_quantity stays empty rather than zero.
  EXPECT_FALSE(s.state.orders[1].filled_quantity.has_value());
  EXPECT_EQ(s.state.orders[2].order_type, "STOP_LIMIT");
  EXPECT_EQ(s.state.orders[2].status, "REJECTED");

  // "1.5e6" parses to 1500000, an empty AvailableFunds sets nothing, the other account's equity is
  // ignored, and the BASE UnrealizedPnL row wins as the last one. Comparing with a default
  // AccountMetrics that has only three fields set shows that no other field was filled.
  ASSERT_TRUE(s.state.metrics.has_value());
  AccountMetrics want;
  want.net_liquidation = 1500000;
  want.equity = 1002345.67;
  want.open_pl = -1.04;
  EXPECT_EQ(*s.state.metrics, want);
  EXPECT_EQ(f.script->summary_cancels, 1);
}

// Snapshot failures only log: the two connect lines plus one line each for positions and orders
// make four.
TEST(IbkrConnect, FailedSnapshotsDoNotFailConnect) {
  Fixture f;
  f.script->positions_failure = "timed out after 30000 ms waiting for a free positions slot";
  f.script->orders_failure = "not connected";
  f.script->summary_failure = "TWS error 322: Maximum number of account summary requests";
  BrokerSession s = f.session();
  EXPECT_TRUE(s.state.positions.empty());
  EXPECT_FALSE(s.state.metrics.has_value());
  const auto lines = f.lines->all();
  EXPECT_EQ(f.lines->count("[ibkr] failed to fetch positions: timed out after 30000 ms waiting "
                           "for a free positions slot"),
            1);
  EXPECT_EQ(f.lines->count("[ibkr] failed to fetch open orders: not connected"), 1);
  EXPECT_EQ(lines.size(), 4u);  // the summary stays silent
}

// ---------------------------------------------------------------- handle

TEST(IbkrHandle, DisconnectReleasesTheClientOnce) {
  Fixture f;
  BrokerSession s = f.session();
  // Downcast to reach adapter-only members such as shutdown_flag; this relies on connect creating
  // an IbkrHandle.
  auto& handle = static_cast<IbkrHandle&>(*s.handle);
  EXPECT_EQ(handle.broker_name(), "ibkr");
  s.streamer.reset();  // the subscriptions go with the unstarted streamer
  // A request works before disconnect, so the failures below come from the disconnect itself.
  ASSERT_TRUE(handle.get_positions());

  // The first disconnect sets the shutdown flag and drops the client. The second sets the flag
  // again but finds no client, so release happens once.
  handle.disconnect();
  EXPECT_TRUE(f.script->released);
  EXPECT_TRUE(handle.shutdown_flag()->load());
  handle.disconnect();
  const auto lines = f.lines->all();
  ASSERT_GE(lines.size(), 4u);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[ibkr] disconnect: setting shutdown flag",
                      "[ibkr] disconnect: client dropped, subscriptions will unblock",
                      "[ibkr] disconnect: setting shutdown flag",
                      "[ibkr] disconnect: client already gone",
                  }))
      << lines.size();

  // Every call after disconnect fails as a config error with the same payload; to_string adds the
  // "config error: " prefix.
  for (const auto& failed :
       {handle.get_positions().ok() ? std::string() : handle.get_positions().error().to_string(),
        handle.get_orders().ok() ? std::string() : handle.get_orders().error().to_string()}) {
    EXPECT_EQ(failed, "config error: IBKR client disconnected");
  }
  EXPECT_EQ(handle.search_symbol("AAPL").error().payload(), "IBKR client disconnected");
  EXPECT_EQ(handle.cancel_order("", "5").error().payload(), "IBKR client disconnected");
}

// After the switch, positions are filtered to DU2 and new orders are sent under DU2.
TEST(IbkrHandle, SwitchAccountSteersLaterRequests) {
  Fixture f;
  f.script->accounts = std::vector<std::string>{"DU1", "DU2"};
  f.script->positions = {PositionReport{"DU1", 1, "A", 1, 1}, PositionReport{"DU2", 2, "B", 2, 2},
                         PositionsEnd{}};
  BrokerSession s = f.session();
  auto& handle = static_cast<IbkrHandle&>(*s.handle);
  ASSERT_TRUE(handle.switch_account("DU2"));
  EXPECT_EQ(handle.account_id(), "DU2");
  auto positions = handle.get_positions();
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->front().symbol, "B");
  ASSERT_TRUE(
      handle.place_order({.symbol = "X", .side = "BUY", .quantity = 1, .order_type = "MARKET"}));
  EXPECT_EQ(f.script->placed.at(0).second.account, "DU2");
}

TEST(IbkrHandle, ShortLocateAndHistoryTakeTheDefaults) {
  Fixture f;
  BrokerSession s = f.session();
  // Order history reports success on this adapter, while each short-locate call returns an
  // HTTP-kind error.
  EXPECT_TRUE(s.handle->request_order_history(0, 1));
  for (const Status& st :
       {s.handle->request_short_locate("AAPL", 100, "X"), s.handle->accept_short_locate("1"),
        s.handle->decline_short_locate("1")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "HTTP error: Short locate not supported");
  }
}

// ---------------------------------------------------------------- trading

struct PlaceCase {
  // side, type, limit and tif are the request; want is the returned text or error payload; action,
  // wire_type and wire_tif are what the ticket must carry, empty for refusals.
  std::string side, type;
  std::optional<double> limit;
  std::string tif;
  std::string want;  // result text or error payload
  std::string action, wire_type, wire_tif;
};

TEST(IbkrTrading, PlaceOrder) {
  // MARKET, LIMIT, STOP_MARKET and STOP_LIMIT map to MKT, LMT, STP and STP LMT. DAY, GTC and IOC
  // pass through, while GTD and empty become DAY. A limit given with a MARKET order is not sent.
  const PlaceCase cases[] = {
      {"BUY", "MARKET", {}, "DAY", "Order 41 submitted", "BUY", "MKT", "DAY"},
      {"SELL", "LIMIT", 250.5, "GTC", "Order 41 submitted", "SELL", "LMT", "GTC"},
      {"BUY", "MARKET", 1.0, "IOC", "Order 41 submitted", "BUY", "MKT", "IOC"},
      {"SELL", "MARKET", {}, "GTD", "Order 41 submitted", "SELL", "MKT", "DAY"},
      {"BUY", "MARKET", {}, "", "Order 41 submitted", "BUY", "MKT", "DAY"},
      {"BUY", "LIMIT", {}, "DAY", "Limit price required for LIMIT orders", "", "", ""},
      // Stops carry the stop price (99) in auxPrice; a stop-limit both prices.
      {"SELL", "STOP_MARKET", 1.0, "GTC", "Order 41 submitted", "SELL", "STP", "GTC"},
      {"BUY", "STOP_LIMIT", 99.5, "IOC", "Order 41 submitted", "BUY", "STP LMT", "IOC"},
      {"BUY", "STOP_LIMIT", {}, "DAY", "Limit price required for STOP_LIMIT orders", "", "", ""},
      {"BUY", "STOP", 1.0, "DAY", "Unsupported order type: STOP", "", "", ""},
      {"BUY", "market", {}, "DAY", "Unsupported order type: market", "", "", ""},
      // Only the exact words trade; a lower-case side must not turn into a sale.
      {"buy", "MARKET", {}, "DAY", "Unsupported order side: buy", "", "", ""},
      {"SHORT", "MARKET", {}, "DAY", "Unsupported order side: SHORT", "", "", ""},
  };
  for (const PlaceCase& c : cases) {
    // A fresh fixture per case, so the first id is 41 every time and placed holds only this case's
    // ticket.
    Fixture f;
    BrokerSession s = f.session();
    auto placed = s.handle->place_order({.symbol = "AAPL",
                                         .side = c.side,
                                         .quantity = 100,
                                         .order_type = c.type,
                                         .limit_price = c.limit,
                                         .stop_price = 99.0,
                                         .time_in_force = c.tif,
                                         .position_effect = "OPEN",
                                         .instrument_id = "123"});
    const std::string got = placed ? *placed : placed.error().payload();
    EXPECT_EQ(got, c.want) << c.side << " " << c.type;
    if (!placed) {
      EXPECT_EQ(placed.error().kind(), Error::Kind::ConfigError);
      // Refusals happen before anything reaches the gateway.
      EXPECT_TRUE(f.script->placed.empty());
      continue;
    }
    ASSERT_EQ(f.script->placed.size(), 1u);
    const auto& [id, ticket] = f.script->placed[0];
    EXPECT_EQ(id, 41);
    EXPECT_EQ(ticket.action, c.action);
    EXPECT_EQ(ticket.order_type, c.wire_type);
    EXPECT_EQ(ticket.time_in_force, c.wire_tif);
    EXPECT_EQ(ticket.total_quantity, 100);
    EXPECT_EQ(ticket.account, "DU1234567");
    // The stop price 99.0 travels in aux_price only for STP types, and limit_price is sent only
    // for LMT and STP LMT.
    const bool stop = c.wire_type == "STP" || c.wire_type == "STP LMT";
    EXPECT_EQ(ticket.limit_price,
              c.wire_type == "LMT" || c.wire_type == "STP LMT" ? c.limit : std::nullopt);
    EXPECT_EQ(ticket.aux_price, stop ? std::optional<double>(99.0) : std::nullopt);
    // The contract is a SMART-routed USD stock whatever instrument_id says.
    const StockContract& contract = f.script->contracts[0];
    EXPECT_EQ(contract.symbol, "AAPL");
    EXPECT_EQ(contract.security_type, "STK");
    EXPECT_EQ(contract.exchange, "SMART");
    EXPECT_EQ(contract.currency, "USD");
  }
}

TEST(IbkrTrading, PlaceOrderChecksBeforeTheClientAndIdsAdvance) {
  Fixture f;
  BrokerSession s = f.session();
  ASSERT_TRUE(
      s.handle->place_order({.symbol = "A", .side = "BUY", .quantity = 1, .order_type = "MARKET"}));
  // Ids advance per placed order: the second one gets 42.
  EXPECT_EQ(
      *s.handle->place_order({.symbol = "A", .side = "BUY", .quantity = 1, .order_type = "MARKET"}),
      "Order 42 submitted");
  f.script->place_failure = "TWS error 579: Invalid symbol in string";
  EXPECT_EQ(
      s.handle->place_order({.symbol = "É", .side = "BUY", .quantity = 1, .order_type = "MARKET"})
          .error()
          .payload(),
      "Failed to place order: TWS error 579: Invalid symbol in string");

  s.streamer.reset();
  s.handle->disconnect();
  // After disconnect, the order checks still run first: a LIMIT with no price reports the missing
  // price, not the missing client.
  EXPECT_EQ(
      s.handle->place_order({.symbol = "A", .side = "BUY", .quantity = 1, .order_type = "LIMIT"})
          .error()
          .payload(),
      "Limit price required for LIMIT orders");
  EXPECT_EQ(
      s.handle->place_order({.symbol = "A", .side = "BUY", .quantity = 1, .order_type = "MARKET"})
          .error()
          .payload(),
      "IBKR client disconnected");
}

// A modify reuses the given numeric id and does not draw a new one, so a following place still
// gets 41.
TEST(IbkrTrading, ModifySendsTheSameIdWithTheNewValues) {
  Fixture f;
  BrokerSession s = f.session();
  const NewOrder moved{.symbol = "AAPL",
                       .side = "SELL",
                       .quantity = 100,
                       .order_type = "STOP_MARKET",
                       .stop_price = 98.95,
                       .time_in_force = "GTC"};
  EXPECT_EQ(*s.handle->modify_order("17", moved), "Order 17 modified");
  ASSERT_EQ(f.script->placed.size(), 1u);
  const auto& [id, ticket] = f.script->placed[0];
  EXPECT_EQ(id, 17) << "a modify is PLACE_ORDER with the order's own id, not a new one";
  EXPECT_EQ(ticket.order_type, "STP");
  EXPECT_EQ(ticket.aux_price, 98.95);
  EXPECT_EQ(ticket.time_in_force, "GTC");
  EXPECT_EQ(*s.handle->place_order(moved), "Order 41 submitted") << "no order id was used up";

  // Refusals send nothing.
  EXPECT_EQ(s.handle->modify_order("x17", moved).error().payload(), "Invalid order ID: x17");
  NewOrder no_stop = moved;
  no_stop.stop_price.reset();
  EXPECT_EQ(s.handle->modify_order("17", no_stop).error().payload(),
            "Stop price required for STOP_MARKET orders");
  EXPECT_EQ(f.script->placed.size(), 2u);
}

// The first argument is ignored. Ids must be a whole int32 with an optional leading '+', so -3 is
// accepted while a leading space, an empty string, "+-1" and 2147483648 are refused. Reading
// replies stops at Cancelled, which is why the later 10147 is never read. Codes 202 and 399, or
// replies that simply end, count as cancelled. A Filled status does not end the wait, so code 161
// decides that case.
TEST(IbkrTrading, CancelOrder) {
  struct Case {
    std::string id;
    std::vector<CancelReply> replies;
    std::string want;
  };
  const Case cases[] = {
      {"41",
       {status_report(41, "PendingCancel"), status_report(41, "Cancelled"),
        TwsMessage{10147, "never read"}},
       "Order 41 cancelled"},
      {"+41", {status_report(41, "ApiCancelled")}, "Order 41 cancelled"},
      {"-3", {TwsMessage{202, "TWS error 202: Order Canceled - reason:"}}, "Order -3 cancelled"},
      {"41", {TwsMessage{399, "TWS error 399: Order message warning"}}, "Order 41 cancelled"},
      {"41", {}, "Order 41 cancelled"},  // the replies just end
      // TWS says no: the order was not cancelled.
      {"999",
       {TwsMessage{10147, "TWS error 10147: OrderId 999 that needs to be cancelled is not found."}},
       "Failed to cancel order: TWS error 10147: OrderId 999 that needs to be cancelled is not "
       "found."},
      {"5",
       {status_report(5, "Filled"),
        TwsMessage{161,
                   "TWS error 161: Cancel attempted when order is not in a cancellable "
                   "state"}},
       "Failed to cancel order: TWS error 161: Cancel attempted when order is not in a "
       "cancellable state"},
      {"abc", {}, "Invalid order ID: abc"},
      {" 41", {}, "Invalid order ID:  41"},
      {"", {}, "Invalid order ID: "},
      {"+-1", {}, "Invalid order ID: +-1"},
      {"2147483648", {}, "Invalid order ID: 2147483648"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.script->cancel_replies = c.replies;
    BrokerSession s = f.session();
    auto cancelled = s.handle->cancel_order("ignored", c.id);
    EXPECT_EQ(cancelled ? *cancelled : cancelled.error().payload(), c.want) << c.id;
  }

  Fixture f;
  // The cancel request itself failing is reported with the same prefix as a refusal.
  f.script->cancel_failure = "not connected";
  BrokerSession s = f.session();
  EXPECT_EQ(s.handle->cancel_order("", "7").error().payload(),
            "Failed to cancel order: not connected");
}

// close_position refuses with a pointer to close_symbol_position and records no request, even
// after disconnect.
TEST(IbkrTrading, ClosePositionNeverContactsTws) {
  Fixture f;
  BrokerSession s = f.session();
  const auto before = f.script->recorded().size();
  EXPECT_EQ(s.handle->close_position("DU1-265598", "AAPL").error().payload(),
            "Use close_symbol_position for AAPL instead");
  EXPECT_EQ(f.script->recorded().size(), before);
  s.streamer.reset();
  s.handle->disconnect();
  EXPECT_EQ(s.handle->close_position("", "MSFT").error().payload(),
            "Use close_symbol_position for MSFT instead");
}

// Contract ids become strings, STK and FUT become Stock and Future, and an empty description
// becomes absent; exchange and tick size are never filled.
TEST(IbkrLookup, SearchSymbol) {
  Fixture f;
  f.script->symbols = std::vector<ContractDescription>{
      {76792991, "TSLA", "STK", "", "TESLA INC"},
      {78046366, "TL0", "STK", "", ""},
      {12, "ES", "FUT", "", "E-mini"},
  };
  BrokerSession s = f.session();
  auto found = s.handle->search_symbol("TSLA");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  SymbolSuggest want;
  want.id = "76792991";
  want.symbol = "TSLA";
  want.description = "TESLA INC";
  want.instrument_type = "Stock";
  EXPECT_EQ((*found)[0], want);
  EXPECT_FALSE((*found)[1].description.has_value());
  EXPECT_EQ((*found)[2].instrument_type, "Future");
  for (const auto& hit : *found) EXPECT_FALSE(hit.exchange || hit.tick_size);
  EXPECT_EQ(f.script->count("matching_symbols TSLA"), 1);

  f.script->symbols = Error::config("timed out waiting for the matching symbols");
  EXPECT_EQ(s.handle->search_symbol("X").error().payload(),
            "Symbol search failed: timed out waiting for the matching symbols");
}

// Only the first details record is used, so the EUR one is ignored. Sessions are joined with "; ",
// and the lookup asks for a SMART-routed USD stock.
TEST(IbkrLookup, InstrumentInfo) {
  Fixture f;
  ContractDetailsRecord tsla;
  tsla.contract_id = 76792991;
  tsla.symbol = "TSLA";
  tsla.security_type = "STK";
  tsla.currency = "USD";
  tsla.long_name = "TESLA INC";
  tsla.min_tick = 0.01;
  tsla.trading_hours = {"20221229:0400-20221229:2000", "20221231:CLOSED"};
  ContractDetailsRecord second = tsla;
  second.contract_id = 1;
  second.currency = "EUR";
  f.script->details = std::vector<ContractDetailsRecord>{tsla, second};
  BrokerSession s = f.session();

  auto info = s.handle->get_instrument_info("TSLA");
  ASSERT_TRUE(info);
  Instrument want;
  want.id = "76792991";
  want.symbol = "TSLA";
  want.description = "TESLA INC";
  want.instrument_type = "Stock";
  want.currency = "USD";
  want.price_increment = 0.01;
  want.trading_hours = "20221229:0400-20221229:2000; 20221231:CLOSED";
  EXPECT_EQ(*info, want);
  EXPECT_EQ(f.script->count("contract_details TSLA STK SMART USD"), 1);

  // A description wins over the long name; tick 0, odd multipliers and no
  // sessions leave their fields out.
  tsla.description = "Tesla";
  tsla.min_tick = 0;
  tsla.trading_hours.clear();
  // An empty or non-numeric multiplier gives no value; numeric ones, including 0.5, are kept.
  for (const auto& [text, want_multiplier] :
       {std::pair<std::string, std::optional<double>>{"", std::nullopt},
        {"100", 100.0},
        {"abc", std::nullopt},
        {"0.5", 0.5}}) {
    tsla.multiplier = text;
    f.script->details = std::vector<ContractDetailsRecord>{tsla};
    // A symbol's answer is kept for the session: a new symbol each time.
    auto other = s.handle->get_instrument_info("TSLA/" + text);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->description, "Tesla");
    EXPECT_FALSE(other->price_increment || other->trading_hours);
    EXPECT_EQ(other->multiplier, want_multiplier) << text;
  }

  // No records and a failed request give different messages.
  f.script->details = std::vector<ContractDetailsRecord>{};
  EXPECT_EQ(s.handle->get_instrument_info("NOPE").error().payload(), "No contract found for NOPE");
  f.script->details = Error::config("not connected");
  EXPECT_EQ(s.handle->get_instrument_info("X").error().payload(),
            "Contract details failed: not connected");
}

// ---------------------------------------------------------------- streamer

// The next event that is not a position poll.
std::optional<BrokerEvent> next_non_poll(EventReceiver& rx) {
  // Position snapshots are skipped because the polling thread sends one every poll whatever
  // changed; gives up after kPatience and returns nothing.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<BrokerEvent> e;
    if (rx.recv_timeout(e, 100ms) == RecvStatus::Ok) {
      if (!std::holds_alternative<event::PositionsSnapshot>(*e)) return e;
    }
  }
  return std::nullopt;
}

template <class T>
T next_of(EventReceiver& rx) {
  // On a missing or wrong event, the test records a failure and gets a default T, so it continues
  // with empty values instead of crashing.
  auto e = next_non_poll(rx);
  if (!e || !std::holds_alternative<T>(*e)) {
    ADD_FAILURE() << "unexpected event " << (e ? static_cast<int>(e->index()) : -1);
    return T{};
  }
  return std::get<T>(std::move(*e));
}

// Waits for the channel to report that every producer has ended.
bool drains_to_disconnect(EventReceiver& rx) {
  // Returns true only when recv_timeout reports Disconnected, which the receiver reports once
  // every sender has ended; other events are discarded meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<BrokerEvent> e;
    if (rx.recv_timeout(e, 100ms) == RecvStatus::Disconnected) return true;
  }
  return false;
}

// One exit line per streamer thread; the index order (polling, orders, P&L) is relied on in the
// dropped-receiver test.
const std::vector<std::string> kExitLines = {"[ibkr] position polling thread exited",
                                             "[ibkr] order stream thread exited",
                                             "[ibkr] P&L stream thread exited"};

TEST(IbkrStreamer, OrderUpdatesWaitForTheirOpenOrderReport) {
  Fixture f;
  BrokerSession s = f.session();
  // start consumes the streamer and returns the event receiver together with the polling thread,
  // which the test must join.
  auto started = std::move(*s.streamer).start();
  ASSERT_TRUE(started);
  auto& [rx, polling] = *started;

  // A status whose open-order report has not arrived is held, and OtherOrderUpdate sends nothing;
  // the report then sends one snapshot with the held status applied.
  f.script->order_updates.push(status_report(9, "PreSubmitted", 0, 100));  // no report yet
  f.script->order_updates.push(OtherOrderUpdate{});
  f.script->order_updates.push(open_order(9, "LMT", "PreSubmitted"));
  auto first = next_of<event::OrdersSnapshot>(rx);
  EXPECT_EQ(first.account_id, "DU1234567");
  ASSERT_EQ(first.orders.size(), 1u);
  EXPECT_EQ(first.orders[0].order_id, "9");
  EXPECT_EQ(first.orders[0].remaining_quantity, 100);  // the earlier status applied

  // Each status after the report sends a fresh snapshot holding that one order: Submitted maps to
  // WORKING and Filled to FILLED.
  f.script->order_updates.push(status_report(9, "Submitted", 40, 60, 190.25));
  f.script->order_updates.push(status_report(9, "Filled", 100, 0, 190.4));
  auto second = next_of<event::OrdersSnapshot>(rx);
  auto third = next_of<event::OrdersSnapshot>(rx);
  ASSERT_EQ(second.orders.size(), 1u);
  EXPECT_EQ(second.orders[0].status, "WORKING");
  EXPECT_EQ(second.orders[0].filled_quantity, 40);
  EXPECT_EQ(third.orders[0].status, "FILLED");
  EXPECT_EQ(third.orders[0].average_price, 190.4);

  // A state fed by these events holds only the order of the last one.
  AppState state = s.state;
  // apply replaces the orders with the snapshot's list, so the startup state's orders do not
  // survive.
  state.apply(event::OrdersSnapshot{third});
  EXPECT_EQ(state.orders.size(), 1u);

  // Disconnect ends all three threads; the receiver reports Disconnected only after each has
  // dropped its sender.
  s.handle->disconnect();
  EXPECT_TRUE(drains_to_disconnect(rx));
  polling.join();
  for (const auto& line : kExitLines) EXPECT_EQ(f.lines->count(line), 1) << line;
}

// An order's ERR_MSG: a refused change or rejection reaches the screen, a
// warning or the cancel's own confirmation does not.
TEST(IbkrStreamer, OrderNoticesThatRefuseBecomeOrderRejected) {
  Fixture f;
  BrokerSession s = f.session();
  auto started = std::move(*s.streamer).start();
  ASSERT_TRUE(started);
  auto& [rx, polling] = *started;

  f.script->order_updates.push(open_order(9, "LMT", "Submitted"));
  next_of<event::OrdersSnapshot>(rx);
  // Codes 399 and 202 send nothing; 321 sends OrderRejected with the order id as code, the symbol
  // from the known report, and reason "code text".
  f.script->order_updates.push(OrderNotice{9, 399, "Order Message: warning"});
  f.script->order_updates.push(OrderNotice{9, 202, "Order Canceled - reason:"});
  f.script->order_updates.push(OrderNotice{9, 321, "Error validating request"});
  const auto rejected = next_of<event::OrderRejected>(rx);
  EXPECT_EQ(rejected.code, "9");
  EXPECT_EQ(rejected.symbol, "AAPL");
  EXPECT_EQ(rejected.reason, "321 Error validating request");

  s.handle->disconnect();
  EXPECT_TRUE(drains_to_disconnect(rx));
  polling.join();
}

TEST(IbkrStreamer, PollsPositionsAndSendsPnlMetrics) {
  Fixture f;
  f.script->summary = {row("DU1234567", "EquityWithLoanValue", "100"),
                       row("DU1234567", "UnrealizedPnL", "5"), SummaryEnd{}};
  BrokerSession s = f.session();
  // Later polls see no positions: the snapshot still goes out, empty.
  f.script->positions = {PositionReport{"DU1234567", 1, "FLAT", 0, 1}, PositionsEnd{}};
  auto started = std::move(*s.streamer).start();
  ASSERT_TRUE(started);
  auto& [rx, polling] = *started;

  std::optional<BrokerEvent> e;
  ASSERT_EQ(rx.recv_timeout(e, kPatience), RecvStatus::Ok);
  ASSERT_TRUE(std::holds_alternative<event::PositionsSnapshot>(*e));
  EXPECT_EQ(std::get<event::PositionsSnapshot>(*e).account_id, "DU1234567");
  EXPECT_TRUE(std::get<event::PositionsSnapshot>(*e).positions.empty());

  f.script->pnl.push(PnlUpdate{-152.37, 1031.5, std::nullopt});
  // Each P&L update rereads the summary for equity. The first PnlUpdate field becomes day_net_pl,
  // the second open_pl (not the summary's UnrealizedPnL of 5), and the missing third reads as 0.0
  // here.
  auto m = next_of<event::AccountMetricsUpdated>(rx);
  EXPECT_EQ(m.account_id, "DU1234567");
  EXPECT_EQ(m.metrics.equity, 100);
  EXPECT_EQ(m.metrics.open_pl, 1031.5);
  EXPECT_EQ(m.metrics.day_closed_pl, 0.0);
  EXPECT_EQ(m.metrics.day_net_pl, -152.37);

  // A summary that fails still lets the event out with the P&L fields.
  f.script->summary_failure = "busy";
  // With the summary failing, only the P&L fields are set, and the rest match a default
  // AccountMetrics.
  f.script->pnl.push(PnlUpdate{1, std::nullopt, 2});
  auto bare = next_of<event::AccountMetricsUpdated>(rx);
  AccountMetrics want;
  want.day_closed_pl = 2;
  want.day_net_pl = 1;
  EXPECT_EQ(bare.metrics, want);

  s.handle->disconnect();
  EXPECT_TRUE(drains_to_disconnect(rx));
  polling.join();
  for (const auto& line : kExitLines) EXPECT_EQ(f.lines->count(line), 1) << line;
}

// A switch moves position polls and order snapshots to the new account, but P&L stays on the
// account it subscribed to at thread start.
TEST(IbkrStreamer, SwitchAccountMovesPollsAndOrdersButNotPnl) {
  Fixture f;
  f.script->accounts = std::vector<std::string>{"DU1", "DU2"};
  BrokerSession s = f.session();
  auto started = std::move(*s.streamer).start();
  ASSERT_TRUE(started);
  auto& [rx, polling] = *started;
  // The P&L thread reads its account at start; wait until it has.
  f.script->pnl.push(PnlUpdate{1, 2, 3});
  EXPECT_EQ(next_of<event::AccountMetricsUpdated>(rx).account_id, "DU1");

  ASSERT_TRUE(s.handle->switch_account("DU2"));
  f.script->order_updates.push(open_order(3));
  EXPECT_EQ(next_of<event::OrdersSnapshot>(rx).account_id, "DU2");
  f.script->pnl.push(PnlUpdate{1, 2, 3});
  EXPECT_EQ(next_of<event::AccountMetricsUpdated>(rx).account_id, "DU1");
  // Polls already in flight may still carry DU1, so events are drained until a DU2 snapshot
  // arrives or kPatience ends.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool polled_new = false;
  while (!polled_new && std::chrono::steady_clock::now() < deadline) {
    std::optional<BrokerEvent> e;
    if (rx.recv_timeout(e, 100ms) != RecvStatus::Ok) continue;
    if (auto* p = std::get_if<event::PositionsSnapshot>(&*e)) polled_new = p->account_id == "DU2";
  }
  EXPECT_TRUE(polled_new);

  s.handle->disconnect();
  EXPECT_TRUE(drains_to_disconnect(rx));
  polling.join();
}

TEST(IbkrStreamer, DroppedReceiverEndsEachThreadAtItsNextSend) {
  Fixture f;
  BrokerSession s = f.session();
  auto started = std::move(*s.streamer).start();
  ASSERT_TRUE(started);
  // The thread handle is taken out first, then the receiver is destroyed in its own scope, so
  // every later send fails.
  std::thread polling = std::move(started->second);
  { EventReceiver rx = std::move(started->first); }
  // The polling thread ends at its next poll.
  ASSERT_TRUE(f.lines->wait_for(kExitLines[0], kPatience));
  polling.join();
  // A status without its open-order report sends nothing, so it ends nothing.
  f.script->order_updates.push(status_report(1, "Submitted"));
  f.script->order_updates.push(open_order(1));
  // Only the open-order report produces a send, and that failed send ends the order thread.
  ASSERT_TRUE(f.lines->wait_for(kExitLines[1], kPatience));
  f.script->pnl.push(PnlUpdate{1, 2, 3});
  ASSERT_TRUE(f.lines->wait_for(kExitLines[2], kPatience));
  for (const auto& line : kExitLines) EXPECT_EQ(f.lines->count(line), 1) << line;
  // Each thread ended on its own failed send; no disconnect ran, so the gateway is never released.
  EXPECT_FALSE(f.script->released);  // nobody disconnected: the session stays up
}

}  // namespace
}  // namespace lodestar::ibkr
