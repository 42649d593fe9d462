// Message-to-event translation, and the whole text -> events road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

// Checks that the list holds exactly one event of type Event and returns it. On a mismatch it
// records a failure and returns a static default-constructed Event, so the caller's field checks
// still run, against defaults, instead of reading a missing element.
template <class Event>
const Event& only(const std::vector<BrokerEvent>& events) {
  EXPECT_EQ(events.size(), 1u);
  static const Event empty{};
  if (events.size() != 1 || !std::holds_alternative<Event>(events[0])) {
    // BrokerEvent(Event{}).index() gives the variant index of the expected alternative, which
    // serves as its printable name.
    ADD_FAILURE() << "expected one event of index " << BrokerEvent(Event{}).index();
    return empty;
  }
  return std::get<Event>(events[0]);
}

// Sets only id and the optional account code. The id is Json, so tests can feed numbers, strings
// or null.
DxTradeAccount account(Json id, std::optional<std::string> code = std::nullopt) {
  DxTradeAccount a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  return a;
}

TEST(AccountEventsTest, NormalizesAvailableAndCurrentAccounts) {
  AccountsBody body;
  body.available_accounts = {account(101, "C1"), account("102")};
  body.current_account = account(101);
  body.current_account->paper_money = true;
  body.current_account->trade_asset_types = std::vector<std::string>{"STOCK"};
  auto updated = only<event::AccountsUpdated>(into_broker_events(msg::Accounts{body}));
  ASSERT_EQ(updated.accounts.size(), 2u);  // the current account is not added
  // The numeric wire id 101 comes out as the text "101".
  EXPECT_EQ(updated.accounts[0].id, "101");
  EXPECT_EQ(updated.accounts[0].account_code, "C1");
  EXPECT_EQ(updated.accounts[1].id, "102");
  ASSERT_TRUE(updated.current);
  EXPECT_EQ(updated.current->id, "101");
  EXPECT_EQ(updated.current->paper_money, true);
  EXPECT_EQ(updated.current->trade_asset_types, std::vector<std::string>{"STOCK"});

  // An empty Accounts message still yields one AccountsUpdated, with no accounts and no current
  // account.
  auto none = only<event::AccountsUpdated>(into_broker_events(msg::Accounts{}));
  EXPECT_TRUE(none.accounts.empty());
  EXPECT_FALSE(none.current);
}

TEST(AccountEventsTest, AccountIdTextOfEachJsonType) {
  // Numbers and strings render as the same text, and a null id becomes the empty string.
  EXPECT_EQ(account(7).into_normalized().id, "7");
  EXPECT_EQ(account("7").into_normalized().id, "7");
  EXPECT_EQ(account(nullptr).into_normalized().id, "");
}

// Messages that stand for exactly one event carrying the same payload.
TEST(OneToOneEventsTest, CarryThePayloadOver) {
  // One field of each payload is set so the equality checks compare something other than default
  // values.
  Order order;
  order.order_id = "O1";
  Position position;
  position.symbol = "P";
  Instrument instrument;
  instrument.symbol = "I";
  lodestar::AccountMetrics metrics;
  metrics.equity = 5;
  ShortLocateRequest request;
  request.id = "L1";

  EXPECT_EQ(only<event::AccountSwitched>(into_broker_events(msg::AccountSwitched{"A"})).account_id,
            "A");
  auto m =
      only<event::AccountMetricsUpdated>(into_broker_events(msg::AccountMetrics{"A", metrics}));
  EXPECT_EQ(m.account_id, "A");
  EXPECT_EQ(m.metrics, metrics);
  auto o = only<event::OrdersSnapshot>(into_broker_events(msg::Orders{"A", {order}}));
  EXPECT_EQ(o.account_id, "A");
  EXPECT_EQ(o.orders, std::vector<Order>{order});
  // An empty order list still yields one snapshot, not zero events.
  EXPECT_TRUE(only<event::OrdersSnapshot>(into_broker_events(msg::Orders{"A", {}})).orders.empty());
  auto p = only<event::PositionsSnapshot>(into_broker_events(msg::Positions{"A", {position}}));
  EXPECT_EQ(p.positions, std::vector<Position>{position});
  // A default-constructed Positions message also yields one empty snapshot.
  EXPECT_TRUE(
      only<event::PositionsSnapshot>(into_broker_events(msg::Positions{})).positions.empty());
  EXPECT_EQ(only<event::InstrumentsUpdated>(into_broker_events(msg::Instruments{{instrument}}))
                .instruments,
            std::vector<Instrument>{instrument});
  EXPECT_EQ(only<event::ShortLocateDestinationsUpdated>(
                into_broker_events(msg::ShortLocateDestinations{{"X", "Y"}}))
                .destinations,
            (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(
      only<event::ShortLocateUpdated>(into_broker_events(msg::ShortLocateUpdate{request})).request,
      request);
  RouteMap routes{{"STOCK", {{"BUY", "R"}}}};
  EXPECT_EQ(
      only<event::DefaultRoutesUpdated>(into_broker_events(msg::DefaultRoutes{routes})).routes,
      routes);
  SettingsMap settings{{"k", "v"}};
  EXPECT_EQ(
      only<event::UserSettingsUpdated>(into_broker_events(msg::UserSettings{settings})).settings,
      settings);
}

PriceQuote quote(std::string symbol) {
  PriceQuote q;
  q.symbol = std::move(symbol);
  return q;
}

// Assumes every event is a QuoteUpdated. std::get throws bad_variant_access on any other
// alternative, which fails the test.
std::vector<std::string> quote_symbols(const std::vector<BrokerEvent>& events) {
  std::vector<std::string> symbols;
  for (const auto& e : events) symbols.push_back(std::get<event::QuoteUpdated>(e).quote.symbol);
  return symbols;
}

TEST(ListEventsTest, OneEventPerElementInOrder) {
  std::vector<PriceQuote> three{quote("A"), quote("B"), quote("C")};
  EXPECT_EQ(quote_symbols(into_broker_events(msg::Quotes{three})),
            (std::vector<std::string>{"A", "B", "C"}));
  // Trades produce QuoteUpdated events too, one per element.
  EXPECT_EQ(quote_symbols(into_broker_events(msg::Trades{{quote("T")}})),
            std::vector<std::string>{"T"});
  // Empty list messages produce no events at all, unlike the one-to-one messages, which always
  // produce one.
  EXPECT_TRUE(into_broker_events(msg::Quotes{}).empty());
  EXPECT_TRUE(into_broker_events(msg::Summaries{}).empty());

  ShortLocateRequest first, second;
  first.id = "1";
  second.id = "2";
  auto locates = into_broker_events(msg::ShortLocateOrders{{first, second}});
  ASSERT_EQ(locates.size(), 2u);
  EXPECT_EQ(std::get<event::ShortLocateUpdated>(locates[0]).request.id, "1");
  EXPECT_EQ(std::get<event::ShortLocateUpdated>(locates[1]).request.id, "2");
  EXPECT_TRUE(into_broker_events(msg::ShortLocateOrders{}).empty());

  // Each reject triple is code, symbol, reason, in that order, as the checks on the second element
  // show.
  auto rejected =
      into_broker_events(msg::OrderRejectReasons{{{"C1", "S1", "R1"}, {"C2", "S2", "R2"}}});
  ASSERT_EQ(rejected.size(), 2u);
  const auto& r = std::get<event::OrderRejected>(rejected[1]);
  EXPECT_EQ(r.code, "C2");
  EXPECT_EQ(r.symbol, "S2");
  EXPECT_EQ(r.reason, "R2");

  // An Unknown message produces no events.
  EXPECT_TRUE(into_broker_events(msg::Unknown{"NOPE", Json::array({1})}).empty());
}

// Only the book whose model is exactly "ORDER" becomes a DepthUpdated. The COMPOSITE_REGIONAL book
// is dropped, and so is the lower-case "order" book, so the match is case-sensitive. Bids, asks
// and each level's venue sizes keep the order they were sent in.
TEST(LadderEventsTest, KeepsOrderModelBooksWithLevelsAndVenuesAsSent) {
  LadderBookWire order_book{{"AAPL", "ORDER"},
                            {{10.5, 300, {{"X", 100}, {"Y", 200}}}, {10.4, 50, {}}},
                            {{10.6, 10, {{"Z", 10}}}}};
  LadderBookWire regional{{"AAPL", "COMPOSITE_REGIONAL"}, {{1, 1, {}}}, {}};
  LadderBookWire lower_case{{"MSFT", "order"}, {}, {}};
  auto events = into_broker_events(msg::Ladder{{regional, order_book, lower_case}});
  const auto& depth = only<event::DepthUpdated>(events);
  EXPECT_EQ(depth.symbol, "AAPL");
  EXPECT_EQ(depth.bids,
            (std::vector<DepthLevel>{{10.5, 300, {{"X", 100}, {"Y", 200}}}, {10.4, 50, {}}}));
  EXPECT_EQ(depth.asks, (std::vector<DepthLevel>{{10.6, 10, {{"Z", 10}}}}));
}

TEST(TimeAndSaleEventsTest, FlattensSymbolBySymbol) {
  // A symbol with no trades contributes nothing, so two symbols with trades give three events in
  // total. An absent exchange code becomes empty text.
  msg::TimeAndSale m{{{"A", {{1, "Q", 1.5, 10, "T"}, {2, std::nullopt, 1.6, 0.5, std::nullopt}}},
                      {"EMPTY", {}},
                      {"B", {{3, "N", 2, 1, std::nullopt}}}}};
  auto events = into_broker_events(std::move(m));
  ASSERT_EQ(events.size(), 3u);
  struct Expect {
    const char* symbol;
    const char* exchange;
    std::int64_t time;
    double price, size;
  };
  const Expect expect[] = {{"A", "Q", 1, 1.5, 10}, {"A", "", 2, 1.6, 0.5}, {"B", "N", 3, 2, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& t = std::get<event::TimeAndSaleTrade>(events[i]);
    EXPECT_EQ(t.symbol, expect[i].symbol);
    EXPECT_EQ(t.exchange_code, expect[i].exchange);
    EXPECT_EQ(t.time, expect[i].time);
    EXPECT_EQ(t.price, expect[i].price);
    EXPECT_EQ(t.size, expect[i].size);
  }
}

TEST(TextToEventsTest, BatchedFrameLosesNothing) {
  // Three envelopes in one WebSocket text, lengths as the server announces them.
  const std::string envelopes[] = {
      R"({"type":"ORDERS","accountId":1001,"body":[{"orderId":5,"quantity":-1,"instrument":"A|B"}]})",
      R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},{"symbol":"B","ask":2}]})",
      R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"1001"}})",
  };
  std::string text;
  // Each envelope is prefixed with its byte count. Every character is ASCII, so bytes equal the
  // UTF-16 units the server counts.
  for (const auto& e : envelopes) text += std::to_string(e.size()) + "|" + e;

  std::vector<BrokerEvent> events;
  for (auto& m : parse_atmosphere_frame(text).messages) {
    for (auto& e : into_broker_events(std::move(m))) events.push_back(std::move(e));
  }
  // Three envelopes give four events because the QUOTE envelope carries two quotes.
  ASSERT_EQ(events.size(), 4u);
  const auto& orders = std::get<event::OrdersSnapshot>(events[0]);
  EXPECT_EQ(orders.account_id, "1001");
  ASSERT_EQ(orders.orders.size(), 1u);
  // The numeric orderId 5 becomes "5", and the envelope's accountId fills each order's account. A
  // quantity of -1 yields side SELL. The bar inside "A|B" must not split the batch, because the
  // length prefixes are right.
  EXPECT_EQ(orders.orders[0].order_id, "5");
  EXPECT_EQ(orders.orders[0].account, "1001");
  EXPECT_EQ(orders.orders[0].side, "SELL");
  EXPECT_EQ(std::get<event::QuoteUpdated>(events[1]).quote.symbol, "A");
  EXPECT_EQ(std::get<event::QuoteUpdated>(events[2]).quote.symbol, "B");
  EXPECT_EQ(std::get<event::AccountSwitched>(events[3]).account_id, "1001");
}

}  // namespace
}  // namespace lodestar::dxtrade
