// Message bodies: which bodies decode and which become Unknown, and what the
// decoded records hold.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/message_bodies.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

// Builds the envelope text with the type, a raw JSON accountId (null by default) and the body,
// then lets WsEnvelope choose the message variant.
DxTradeMessage decode_message(const std::string& type, const std::string& body,
                              const std::string& account = "null") {
  std::optional<Json> envelope = parse_json(R"({"type":")" + type + R"(","accountId":)" + account +
                                            R"(,"body":)" + body + "}");
  EXPECT_TRUE(envelope) << body;
  std::optional<WsEnvelope> decoded = WsEnvelope::from_json(std::move(*envelope));
  EXPECT_TRUE(decoded);
  return std::move(*decoded).into_message();
}

// Records a failure if the variant differs and then returns a default Kind, so later field checks
// fail instead of the test stopping.
template <class Kind>
Kind decode_as(const std::string& type, const std::string& body,
               const std::string& account = "null") {
  DxTradeMessage m = decode_message(type, body, account);
  EXPECT_TRUE(std::holds_alternative<Kind>(m)) << type << " " << body << " -> " << kind_name(m);
  if (auto* k = std::get_if<Kind>(&m)) return std::move(*k);
  return Kind{};
}

// One row of the kind table: type name, body JSON, and the expected kind name.
struct KindCase {
  const char* type;
  const char* body;
  const char* kind;  // expected kind name
};

// Tells GoogleTest how to print a row in failure output.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.type << " " << c.body;
}

class BodyKindTable : public testing::TestWithParam<KindCase> {};

// MESSAGE bodies print rejections, so stderr is captured and discarded. A body that becomes
// Unknown keeps its type name and its parsed body unchanged after strip_duplicate_marks.
TEST_P(BodyKindTable, DecodesOrBecomesUnknown) {
  const KindCase& c = GetParam();
  testing::internal::CaptureStderr();  // MESSAGE prints its rejections
  DxTradeMessage m = decode_message(c.type, c.body);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(kind_name(m), c.kind) << c.type << " " << c.body;
  if (auto* u = std::get_if<msg::Unknown>(&m)) {
    EXPECT_EQ(u->msg_type, c.type);
    EXPECT_EQ(u->raw, strip_duplicate_marks(*parse_json(c.body)));  // the unchanged body
  }
}

// A known field with the wrong type, a null where a list or object is needed, or a duplicated key
// makes the whole body Unknown, while absent fields do not. ACCOUNTS also accepts a positional
// array. ACCOUNT_SWITCHED always decodes, and a "NaN" order quantity counts as absent. A textual
// rate makes SHORT_LOCATE_QUOTE Unknown, although that type decodes elsewhere in this file with a
// numeric rate. Type names must match exactly, so lowercase "orders" is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyKindTable,
    testing::Values(
        // ACCOUNTS
        KindCase{"ACCOUNTS", R"({})", "Accounts"},
        KindCase{"ACCOUNTS", R"({"availableAccounts":[{"id":1},{"id":"2"}]})", "Accounts"},
        KindCase{"ACCOUNTS", R"([{"id":1},[]])", "Accounts"},  // positional form
        KindCase{"ACCOUNTS", R"({"availableAccounts":[{"id":1},{"accountCode":"X"}]})", "Unknown"},
        KindCase{"ACCOUNTS", R"({"availableAccounts":null})", "Unknown"},
        KindCase{"ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"yes"}})", "Unknown"},
        KindCase{"ACCOUNTS", R"({"currentAccount":{"id":1,"id":2}})", "Unknown"},
        KindCase{"ACCOUNTS", R"({"currentAccount":{"id":1},"currentAccount":{"id":1}})", "Unknown"},
        KindCase{"ACCOUNTS", R"("accounts")", "Unknown"},
        // ACCOUNT_SWITCHED never fails
        KindCase{"ACCOUNT_SWITCHED", R"("A1")", "AccountSwitched"},
        KindCase{"ACCOUNT_SWITCHED", R"({"accountId":42})", "AccountSwitched"},
        // ACCOUNT_METRICS
        KindCase{"ACCOUNT_METRICS", R"({"allMetrics":{}})", "AccountMetrics"},
        KindCase{"ACCOUNT_METRICS", R"({})", "Unknown"},
        KindCase{"ACCOUNT_METRICS", R"({"allMetrics":null})", "Unknown"},
        KindCase{"ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})", "Unknown"},
        // ORDERS / POSITIONS / INSTRUMENTS
        KindCase{"ORDERS", R"([])", "Orders"}, KindCase{"ORDERS", R"({"orderId":1})", "Unknown"},
        KindCase{"ORDERS", R"([{"orderId":1},{"version":1.5}])", "Unknown"},
        KindCase{"ORDERS", R"([{"orderId":1,"orderId":2}])", "Unknown"},
        KindCase{"ORDERS", R"([{"quantity":"NaN"}])", "Orders"},  // number-or-absent
        KindCase{"POSITIONS", R"([{"quantity":1}])", "Positions"},
        KindCase{"POSITIONS", R"([{"quantity":"1"}])", "Unknown"},
        KindCase{"INSTRUMENTS", R"([{"id":5,"precision":2}])", "Instruments"},
        KindCase{"INSTRUMENTS", R"([{"precision":3000000000}])", "Unknown"},
        // Routes and settings
        KindCase{"ZIRA_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"STOCK":{"BUY":"R1"}}})",
                 "DefaultRoutes"},
        KindCase{"ZIRA_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"STOCK":{"BUY":1}}})",
                 "Unknown"},
        KindCase{"ZIRA_DEFAULT_BROKERAGE_ROUTING", R"({})", "Unknown"},
        KindCase{"USER_SETTINGS", R"({"settings":{"a":"1"}})", "UserSettings"},
        KindCase{"USER_SETTINGS", R"({"settings":{"a":1}})", "Unknown"},
        KindCase{"USER_SETTINGS", R"({"settings":{"a":"1","a":"2"}})", "Unknown"},
        KindCase{"USER_SETTINGS", R"({"other":{}})", "Unknown"},
        // MESSAGE
        KindCase{"MESSAGE", R"({})", "Unknown"},
        KindCase{"MESSAGE", R"([{"messageCategory":"OTHER"}, 5, null])", "Unknown"},
        KindCase{"MESSAGE",
                 R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
                 R"("rejectReason":"no"}}])",
                 "OrderRejectReasons"},
        // QUOTE / TRADE / SUMMARY
        KindCase{"QUOTE", R"([{"symbol":"A","bid":1,"date":5}])", "Quotes"},
        KindCase{"QUOTE", R"([{"symbol":"A","bid":"1.5"}])", "Unknown"},
        KindCase{"QUOTE", R"([{"symbol":"A"},{"symbol":"B","date":1.5}])", "Unknown"},
        KindCase{"QUOTE", R"({"symbol":"A"})", "Unknown"},
        KindCase{"TRADE", R"([{"symbol":"A","volume":10}])", "Trades"},
        KindCase{"TRADE", R"([{"symbol":"A","volume":1.5}])", "Unknown"},
        KindCase{"SUMMARY", R"([{"symbol":"A","dayHigh":"NaN","dayLow":"1.25","dayOpen":null}])",
                 "Summaries"},
        KindCase{"SUMMARY", R"([{"dayHigh":"high"}])", "Unknown"},
        KindCase{"SUMMARY", R"([{"dayHigh":true}])", "Unknown"},
        KindCase{"SUMMARY", R"([{"openInterest":1.5}])", "Unknown"},
        // LADDER
        KindCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"}}])",
                 "Ladder"},
        KindCase{"LADDER", R"([{"bids":[]}])", "Unknown"},
        KindCase{"LADDER",
                 R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":null}])",
                 "Unknown"},
        KindCase{"LADDER",
                 R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
                 R"("bids":[{"price":1,"size":2,"marketMakerTOs":[{"size":1}]}]}])",
                 "Unknown"},
        KindCase{"LADDER",
                 R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
                 R"("asks":[{"price":1,"size":2.5}]}])",
                 "Unknown"},
        // TIME_AND_SALE
        KindCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3}]}])",
                 "TimeAndSale"},
        KindCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"size":3}]}])", "Unknown"},
        KindCase{"TIME_AND_SALE", R"([{"list":[]}])", "Unknown"},
        // Short locate
        KindCase{"SHORT_LOCATE_DESTINATIONS", R"({})", "ShortLocateDestinations"},
        KindCase{"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})", "Unknown"},
        KindCase{"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["A",1]})", "Unknown"},
        KindCase{"SHORT_LOCATE_ORDER", R"([{"orderId":7}])", "ShortLocateOrders"},
        KindCase{"SHORT_LOCATE_ORDER", R"([{"orderId":"7"}])", "Unknown"},
        KindCase{"SHORT_LOCATE_ORDER", R"([{"orderId":7,"symbol":null}])", "Unknown"},
        KindCase{"SHORT_LOCATE_ORDER", R"([{"symbol":"A"}])", "Unknown"},
        KindCase{"SHORT_LOCATE_UPDATE", R"({"id":"L1"})", "ShortLocateUpdate"},
        KindCase{"SHORT_LOCATE_REQUEST", R"({"requestId":"L1","symbol":null})",
                 "ShortLocateUpdate"},
        KindCase{"SHORT_LOCATE_STATUS", R"({"status":"TIMEOUT"})", "Unknown"},
        KindCase{"SHORT_LOCATE_QUOTE", R"({"id":"L1","rate":"0.01"})", "Unknown"},
        // Type names are exact
        KindCase{"orders", R"([])", "Unknown"}));

// The current account is an object whose extra keys are ignored. An available account may be a
// positional array whose first element becomes the id. Ids stay as Json, so the number 7 and the
// string "8" keep their types.
TEST(AccountsBodyTest, DecodesBothAccountForms) {
  auto m = decode_as<msg::Accounts>(
      "ACCOUNTS",
      R"({"currentAccount":{"id":7,"accountCode":"C7","paperMoney":true,"cashType":"MARGIN",)"
      R"("tradeAssetTypes":["STOCK"],"currency":"USD","extra":1},"availableAccounts":[["8"]]})");
  ASSERT_TRUE(m.body.current_account);
  EXPECT_EQ(m.body.current_account->id, Json(7));
  EXPECT_EQ(m.body.current_account->account_code, "C7");
  EXPECT_EQ(m.body.current_account->paper_money, true);
  EXPECT_EQ(m.body.current_account->trade_asset_types, std::vector<std::string>{"STOCK"});
  ASSERT_EQ(m.body.available_accounts.size(), 1u);
  EXPECT_EQ(m.body.available_accounts[0].id, Json("8"));
  EXPECT_FALSE(m.body.available_accounts[0].currency);
}

// Only a string accountId inside the body is used. The envelope's "5", a numeric 42 and a bare
// string body all give no id from the envelope or yield empty.
TEST(AccountSwitchedBodyTest, TakesOnlyAStringIdFromTheBody) {
  EXPECT_EQ(
      decode_as<msg::AccountSwitched>("ACCOUNT_SWITCHED", R"({"accountId":"A9"})", "5").account_id,
      "A9");
  EXPECT_EQ(decode_as<msg::AccountSwitched>("ACCOUNT_SWITCHED", R"({"accountId":42})").account_id,
            "");
  EXPECT_EQ(decode_as<msg::AccountSwitched>("ACCOUNT_SWITCHED", R"("A9")").account_id, "");
}

// account_id comes from the envelope, not the body. Unsent metrics stay absent, so an empty
// allMetrics equals default metrics.
TEST(AccountMetricsBodyTest, CarriesEnvelopeAccountAndMetrics) {
  auto m = decode_as<msg::AccountMetrics>("ACCOUNT_METRICS",
                                          R"({"allMetrics":{"equity":100,"dayNetPl":-1.5}})", "55");
  EXPECT_EQ(m.account_id, "55");
  EXPECT_EQ(m.metrics.equity, 100.0);
  EXPECT_EQ(m.metrics.day_net_pl, -1.5);
  EXPECT_FALSE(m.metrics.open_pl);
  EXPECT_EQ(decode_as<msg::AccountMetrics>("ACCOUNT_METRICS", R"({"allMetrics":{}})").metrics,
            lodestar::AccountMetrics{});
}

struct OrderCase {
  const char* name;
  const char* order;
  const char* account;  // envelope accountId as JSON
  Order expect;         // only the completed fields are compared
};

class OrderCompletion : public testing::TestWithParam<OrderCase> {};

// Only the six fields that decoding may fill are compared; the rest of the Order is not checked.
TEST_P(OrderCompletion, FillsWhatThePlatformLeftOut) {
  const OrderCase& c = GetParam();
  auto m = decode_as<msg::Orders>("ORDERS", std::string("[") + c.order + "]", c.account);
  ASSERT_EQ(m.orders.size(), 1u);
  const Order& o = m.orders[0];
  EXPECT_EQ(o.account, c.expect.account);
  EXPECT_EQ(o.instrument, c.expect.instrument);
  EXPECT_EQ(o.side, c.expect.side);
  EXPECT_EQ(o.tif, c.expect.tif);
  EXPECT_EQ(o.issue_time, c.expect.issue_time);
  EXPECT_EQ(o.transaction_time, c.expect.transaction_time);
}

// Builds an Order holding just the six fields the completion test compares.
Order expected(std::optional<std::string> account, std::optional<std::string> instrument,
               std::optional<std::string> side, std::optional<std::string> tif,
               std::optional<std::string> issue, std::optional<std::string> transaction) {
  Order o;
  o.account = account;
  o.instrument = instrument;
  o.side = side;
  o.tif = tif;
  o.issue_time = issue;
  o.transaction_time = transaction;
  return o;
}

// Shorthand for an absent optional in the case tables.
const auto no = std::nullopt;

// A field the order sends, even an empty string, is never replaced. The account comes from the
// envelope unless the envelope account is null or empty. The instrument is the alphabetically
// first key of an instruments object, giving "AAPL" even though "MSFT" comes first. A negative
// quantity means SELL, and zero or more means BUY. Times are milliseconds truncated to seconds, so
// 1999 becomes second 1, and -1 yields empty. lastFillTime is preferred over modifiedTime, and tif
// over timeInForce.
INSTANTIATE_TEST_SUITE_P(
    Orders, OrderCompletion,
    testing::Values(
        OrderCase{"NothingToFill", "{}", "null", expected(no, no, no, no, no, no)},
        OrderCase{"AccountFromEnvelope", "{}", "1001", expected("1001", no, no, no, no, no)},
        OrderCase{"SentAccountKept", R"({"account":""})", "1001", expected("", no, no, no, no, no)},
        OrderCase{"EmptyEnvelopeAccount", R"({"account":null})", R"("")",
                  expected(no, no, no, no, no, no)},
        OrderCase{"InstrumentFromFirstKey", R"({"instruments":{"MSFT":1,"AAPL":2}})", "null",
                  expected(no, "AAPL", no, no, no, no)},
        OrderCase{"EmptyInstrumentsObject", R"({"instruments":{}})", "null",
                  expected(no, no, no, no, no, no)},
        OrderCase{"InstrumentsNotObject", R"({"instruments":["AAPL"]})", "null",
                  expected(no, no, no, no, no, no)},
        OrderCase{"SentInstrumentKept", R"({"instrument":"X","instruments":{"A":1}})", "null",
                  expected(no, "X", no, no, no, no)},
        OrderCase{"NegativeQuantitySells", R"({"quantity":-5})", "null",
                  expected(no, no, "SELL", no, no, no)},
        OrderCase{"ZeroQuantityBuys", R"({"quantity":0})", "null",
                  expected(no, no, "BUY", no, no, no)},
        OrderCase{"SentSideKept", R"({"quantity":-5,"side":"BUY"})", "null",
                  expected(no, no, "BUY", no, no, no)},
        OrderCase{"TifFromTimeInForce", R"({"timeInForce":"GTC"})", "null",
                  expected(no, no, no, "GTC", no, no)},
        OrderCase{"BothTifsKept", R"({"timeInForce":"GTC","tif":"DAY"})", "null",
                  expected(no, no, no, "DAY", no, no)},
        OrderCase{"IssueFromCreated", R"({"createdTime":0})", "null",
                  expected(no, no, no, no, "1970-01-01T00:00:00Z", no)},
        OrderCase{"IssueOutOfRangeIsEmpty", R"({"createdTime":-1})", "null",
                  expected(no, no, no, no, "", no)},
        OrderCase{"SentIssueKept", R"({"createdTime":0,"issueTime":"x"})", "null",
                  expected(no, no, no, no, "x", no)},
        OrderCase{"TransactionFromLastFill", R"({"lastFillTime":1999,"modifiedTime":5000})", "null",
                  expected(no, no, no, no, no, "1970-01-01T00:00:01Z")},
        OrderCase{"TransactionFromModified", R"({"modifiedTime":5000})", "null",
                  expected(no, no, no, no, no, "1970-01-01T00:00:05Z")},
        OrderCase{"SentTransactionKept", R"({"modifiedTime":5000,"transactionTime":""})", "null",
                  expected(no, no, no, no, no, "")}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// Each position keeps its own accountId, while the message's account_id comes from the envelope
// string.
TEST(PositionsBodyTest, KeepsPositionsAsSent) {
  auto m = decode_as<msg::Positions>("POSITIONS", R"([{"accountId":"X","quantity":-3}])", "\"A\"");
  EXPECT_EQ(m.account_id, "A");
  ASSERT_EQ(m.positions.size(), 1u);
  EXPECT_EQ(m.positions[0].account_id, "X");
  EXPECT_EQ(m.positions[0].quantity, -3.0);
}

// Only entries with an object parametersTO, status REJECTED and a non-empty reason are collected,
// each printing one line. A string orderKey such as "K9" becomes the id, while the numeric 123
// gives way to orderCode "X1". A non-string symbol becomes empty.
TEST(MessageBodyTest, CollectsRejectionsAndPrintsOneLineEach) {
  const char* body = R"([
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"",
      "symbol":"A","orderCode":"C0"}},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No funds",
      "symbol":"MSFT","orderKey":123,"orderCode":"X1"}},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"r"}},
    {"messageCategory":"TRADE_LOG","parametersTO":"REJECTED"},
    {"messageCategory":"TRADE_LOG"},
    {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"Halted",
      "symbol":7,"orderKey":"K9","orderCode":"X2"}}
  ])";
  testing::internal::CaptureStderr();
  auto m = decode_as<msg::OrderRejectReasons>("MESSAGE", body);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws] ORDER REJECTED: symbol=MSFT reason=No funds\n"
            "[ws] ORDER REJECTED: symbol= reason=Halted\n");
  EXPECT_EQ(m.rejections,
            (std::vector<OrderRejection>{{"X1", "MSFT", "No funds"}, {"K9", "", "Halted"}}));
}

// With nothing rejected the body becomes Unknown and prints nothing.
TEST(MessageBodyTest, PrintsNothingWithoutARejection) {
  testing::internal::CaptureStderr();
  DxTradeMessage m = decode_message("MESSAGE", R"([{"messageCategory":"TRADE_LOG"}])");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::holds_alternative<msg::Unknown>(m));
}

TEST(RoutesAndSettingsBodyTest, DecodeTheirMaps) {
  auto routes = decode_as<msg::DefaultRoutes>(
      "ZIRA_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"STOCK":{"BUY":"R1","SELL":"R2"}}})");
  EXPECT_EQ(routes.routes, (RouteMap{{"STOCK", {{"BUY", "R1"}, {"SELL", "R2"}}}}));
  auto settings = decode_as<msg::UserSettings>("USER_SETTINGS", R"({"settings":{"k":"v"}})");
  EXPECT_EQ(settings.settings, (SettingsMap{{"k", "v"}}));
}

// Entries without a symbol are dropped, and extra keys are ignored. The quote's mark price and the
// trade's last price land in the same field, as do date and time. Volume is kept only for trades.
// A summary with a numeric dayHigh yields no entries.
TEST(QuoteBodyTest, MapsQuotesAndTradesAndDropsSymbolless) {
  auto quotes = decode_as<msg::Quotes>(
      "QUOTE", R"([{"bid":1},{"symbol":"A","bid":1.5,"markPrice":2,"date":77,"extra":"x"}])");
  EXPECT_EQ(quotes.quotes, (std::vector<PriceQuote>{{"A", 1.5, no, 2.0, 77, no}}));
  auto trades = decode_as<msg::Trades>(
      "TRADE",
      R"([{"symbol":"B","last":3.25,"volume":900,"quantity":5,"time":88,"lastDirection":-1},
                  {"last":1}])");
  EXPECT_EQ(trades.quotes, (std::vector<PriceQuote>{{"B", no, no, 3.25, 88, 900}}));
  EXPECT_TRUE(
      decode_as<msg::Summaries>("SUMMARY", R"([{"symbol":"A","dayHigh":1}])").quotes.empty());
}

// A market maker without a size gets 0, and an unsent asks side is empty.
TEST(LadderBodyTest, KeepsBooksAsSent) {
  auto m =
      decode_as<msg::Ladder>("LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},
        "bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"X"},
                                                          {"exchangeCode":"Y","size":200}]}]}])");
  ASSERT_EQ(m.books.size(), 1u);
  EXPECT_EQ(m.books[0].order_book_symbol, (LadderSymbolWire{"A", "ORDER"}));
  EXPECT_TRUE(m.books[0].asks.empty());
  ASSERT_EQ(m.books[0].bids.size(), 1u);
  EXPECT_EQ(m.books[0].bids[0], (LadderLevelWire{10.5, 300, {{"X", 0}, {"Y", 200}}}));
}

// A symbol without a list gets an empty list, and a missing exchangeCode or type stays absent.
TEST(TimeAndSaleBodyTest, KeepsPrintsAsSent) {
  auto m = decode_as<msg::TimeAndSale>(
      "TIME_AND_SALE",
      R"([{"symbol":"A","list":[{"time":5,"price":1.5,"size":10,"type":"T"},
                                {"time":6,"exchangeCode":"Q","price":2,"size":0.5}]},
          {"symbol":"B"}])");
  ASSERT_EQ(m.symbols.size(), 2u);
  EXPECT_EQ(m.symbols[0].list,
            (std::vector<TimeAndSaleEntryWire>{{5, no, 1.5, 10, "T"}, {6, "Q", 2, 0.5, no}}));
  EXPECT_TRUE(m.symbols[1].list.empty());
}

struct TolerantCase {
  const char* json;
  bool ok;
  std::optional<double> value;  // NaN compared as NaN
};

// null, "NaN" and "nan" give an absent value, while "NAN" gives an actual NaN. Texts accept a
// sign, a leading or trailing dot, an exponent and infinity words, and "1e999" overflows to
// infinity. Spaces, hex, nan(...), a bare dot, a doubled sign and non-numeric JSON types are
// refused. out starts at 42 so each accepted case proves it was overwritten.
TEST(TolerantFloatTest, ReadsNumbersAndNumericTexts) {
  const double nan = std::nan("");
  const TolerantCase cases[] = {
      {"null", true, no},
      {"3", true, 3.0},
      {"-2.5", true, -2.5},
      {R"("NaN")", true, no},
      {R"("nan")", true, no},
      {R"("NAN")", true, nan},
      {R"("1.25")", true, 1.25},
      {R"("-1e3")", true, -1000},
      {R"("+.5")", true, 0.5},
      {R"("5.")", true, 5.0},
      {R"("inf")", true, INFINITY},
      {R"("-Infinity")", true, -INFINITY},
      {R"("1e999")", true, INFINITY},
      {R"("")", false, no},
      {R"("abc")", false, no},
      {R"(" 1")", false, no},
      {R"("1e")", false, no},
      {R"("0x10")", false, no},
      {R"j("nan(1)")j", false, no},
      {R"(".")", false, no},
      {R"("--1")", false, no},
      {"true", false, no},
      {"[1]", false, no},
      {"{}", false, no},
  };
  for (const auto& c : cases) {
    std::optional<double> out = 42.0;
    EXPECT_EQ(tolerant_float(*parse_json(c.json), out), c.ok) << c.json;
    if (!c.ok) continue;
    ASSERT_EQ(out.has_value(), c.value.has_value()) << c.json;
    if (out && std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*out)) << c.json;
    } else if (out) {
      EXPECT_EQ(*out, *c.value) << c.json;
    }
  }
}

TEST(ShortLocateBodyTest, DestinationsInOrder) {
  auto m = decode_as<msg::ShortLocateDestinations>("SHORT_LOCATE_DESTINATIONS",
                                                   R"({"destinationCodes":["B","A"]})");
  EXPECT_EQ(m.destinations, (std::vector<std::string>{"B", "A"}));
}

// Order lists and single updates read status words through different tables. Any word outside a
// table, including lowercase "expired" and the empty text, maps to Pending.
TEST(ShortLocateBodyTest, StatusTables) {
  struct Word {
    const char* word;
    ShortLocateStatus order_list;
    ShortLocateStatus update;
  };
  using S = ShortLocateStatus;
  const Word words[] = {
      {"PRICE_INQUIRED", S::Pending, S::Pending},
      {"LOCATE_OFFER_RECEIVED", S::Quoted, S::Pending},
      {"LOCATE_OFFER_ACCEPTED", S::Accepted, S::Pending},
      {"LOCATE_FILLED", S::Accepted, S::Pending},
      {"REJECTED", S::Failed, S::Failed},
      {"EXPIRED", S::Expired, S::Expired},
      {"DECLINED", S::Pending, S::Declined},
      {"REJECTED_BY_USER", S::Pending, S::Declined},
      {"SUBMITTED", S::Pending, S::Pending},
      {"PROCESSING", S::Pending, S::Pending},
      {"QUOTED", S::Pending, S::Quoted},
      {"OFFER", S::Pending, S::Quoted},
      {"AVAILABLE", S::Pending, S::Quoted},
      {"ACCEPTED", S::Pending, S::Accepted},
      {"FILLED", S::Pending, S::Accepted},
      {"CONFIRMED", S::Pending, S::Accepted},
      {"TIMEOUT", S::Pending, S::Expired},
      {"FAILED", S::Pending, S::Failed},
      {"ERROR", S::Pending, S::Failed},
      {"expired", S::Pending, S::Pending},
      {"", S::Pending, S::Pending},
  };
  for (const auto& w : words) {
    EXPECT_EQ(locate_order_status(w.word), w.order_list) << w.word;
    EXPECT_EQ(locate_update_status(w.word), w.update) << w.word;
  }
}

// Ids become text, including -12. Absent fields default to empty or zero, and a missing
// createdTime means the current time, bounded by before and after. createdTime 1000 ms is second
// 1. An expiresIn of 0 leaves the quote expiry empty, while 61000 gives 61 s past the Unix epoch.
// DECLINED is Pending in the order-list table.
TEST(ShortLocateBodyTest, OrderListMapsEachOrder) {
  const std::string before = locate_now_text();
  auto m = decode_as<msg::ShortLocateOrders>("SHORT_LOCATE_ORDER", R"([
    {"orderId":-12},
    {"orderId":5,"symbol":"GME","requestedQuantity":100,"provider":"LOC1","state":"LOCATE_FILLED",
     "offerQuantity":100,"offerPrice":0.02,"totalPrice":2.0,"expiresIn":0,"createdTime":1000,
     "accountId":"a","accountCode":"c","filledQuantity":0,"fillPrice":0,"rejectReason":null},
    {"orderId":6,"offerQuantity":50,"expiresIn":61000,"state":"DECLINED"}])");
  const std::string after = locate_now_text();
  ASSERT_EQ(m.requests.size(), 3u);

  const ShortLocateRequest& bare = m.requests[0];
  EXPECT_EQ(bare.id, "-12");
  EXPECT_EQ(bare.symbol, "");
  EXPECT_EQ(bare.destination, "");
  EXPECT_EQ(bare.requested_quantity, 0);
  EXPECT_EQ(bare.status, ShortLocateStatus::Pending);
  EXPECT_FALSE(bare.quote);
  EXPECT_GE(bare.created_at, before);  // now
  EXPECT_LE(bare.created_at, after);

  const ShortLocateRequest& filled = m.requests[1];
  EXPECT_EQ(filled.id, "5");
  EXPECT_EQ(filled.symbol, "GME");
  EXPECT_EQ(filled.destination, "LOC1");
  EXPECT_EQ(filled.requested_quantity, 100);
  EXPECT_EQ(filled.status, ShortLocateStatus::Accepted);
  EXPECT_EQ(filled.quote, (ShortLocateQuote{100, 0.02, 2.0, ""}));
  EXPECT_EQ(filled.created_at, "1970-01-01T00:00:01Z");

  EXPECT_EQ(m.requests[2].status, ShortLocateStatus::Pending);
  EXPECT_EQ(m.requests[2].quote, (ShortLocateQuote{50, 0, 0, "1970-01-01T00:01:01Z"}));
}

struct UpdateCase {
  const char* name;
  const char* body;
  ShortLocateRequest expect;  // created_at "now": the current time
};

class ShortLocateUpdateTable : public testing::TestWithParam<UpdateCase> {};

// The "now" placeholder is replaced by the decoded time once it lies between the two readings.
TEST_P(ShortLocateUpdateTable, BuildsOneRequest) {
  const UpdateCase& c = GetParam();
  const std::string before = locate_now_text();
  auto m = decode_as<msg::ShortLocateUpdate>("SHORT_LOCATE_QUOTE", c.body);
  const std::string after = locate_now_text();
  ShortLocateRequest expect = c.expect;
  if (expect.created_at == "now") {
    EXPECT_GE(m.request.created_at, before);
    EXPECT_LE(m.request.created_at, after);
    expect.created_at = m.request.created_at;
  }
  EXPECT_EQ(m.request, expect);
}

// Builds an expected request; created defaults to the "now" placeholder.
ShortLocateRequest locate(std::string id, std::string symbol, std::int64_t qty,
                          std::string destination, ShortLocateStatus status,
                          std::optional<ShortLocateQuote> quote, std::string created = "now") {
  return ShortLocateRequest{
      std::move(id),    std::move(symbol), qty, std::move(destination), status,
      std::move(quote), std::move(created)};
}

using S = ShortLocateStatus;

// id wins over requestId, and requestedQuantity over quantity. A rate or availableQuantity creates
// a quote: 200 at rate 0.01 gives a total of 200 × 0.01 = 2.0. ratePerShare wins over rate (0.5,
// not 9), and expiresAt text wins over expirationTime. An expirationTime of 0 is the epoch itself.
// An unknown status is Pending, and createdTime -1 gives an empty time.
INSTANTIATE_TEST_SUITE_P(
    Updates, ShortLocateUpdateTable,
    testing::Values(
        UpdateCase{"RequestIdQuantityRate", R"({"requestId":"R1","quantity":200,"rate":0.01})",
                   locate("R1", "", 200, "", S::Pending, ShortLocateQuote{200, 0.01, 2.0, ""})},
        UpdateCase{"IdWinsOverRequestId", R"({"id":"I1","requestId":"R1","status":"OFFER"})",
                   locate("I1", "", 0, "", S::Quoted, no)},
        UpdateCase{
            "RequestedQuantityWins",
            R"({"id":"I","requestedQuantity":10,"quantity":20,"symbol":"S","destination":"D",)"
            R"("createdTime":2000})",
            locate("I", "S", 10, "D", S::Pending, no, "1970-01-01T00:00:02Z")},
        UpdateCase{"FullQuote",
                   R"({"id":"I","requestedQuantity":10,"availableQuantity":5,"rate":9,)"
                   R"("ratePerShare":0.5,"totalCost":7,"expiresAt":"later","expirationTime":0,)"
                   R"("status":"ACCEPTED","message":"m"})",
                   locate("I", "", 10, "", S::Accepted, ShortLocateQuote{5, 0.5, 7, "later"})},
        UpdateCase{"ExpiryFromEpochZero", R"({"id":"I","rate":0.1,"expirationTime":0})",
                   locate("I", "", 0, "", S::Pending,
                          ShortLocateQuote{0, 0.1, 0, "1970-01-01T00:00:00Z"})},
        UpdateCase{"AvailableOnlyQuote", R"({"id":"I","availableQuantity":3,"status":"weird"})",
                   locate("I", "", 0, "", S::Pending, ShortLocateQuote{3, 0, 0, ""})},
        UpdateCase{"CreatedOutOfRangeIsEmpty", R"({"id":"I","createdTime":-1})",
                   locate("I", "", 0, "", S::Pending, no, "")}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lodestar::dxtrade
