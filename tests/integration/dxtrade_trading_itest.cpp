// Order entry through the DXtrade handle against the local fake platform: the
// exact bodies the platform receives, the pre-check lines, rejections, cancel
// and close.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

namespace lodestar::dxtrade {
namespace {

using lodestar::testing::FakePlatform;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Sent in the X-Atmosphere-tracking-id header, and also the suffix of each order's requestId
// ("gwt-uid-NNNN-trk-1").
constexpr const char* kTrackingId = "trk-1";

// The fake lives for the whole suite and, unlike DxRequests, is not reset before each test. Any
// test that sets a scenario must restore "{}" itself.
class Trading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = FakePlatform::start(); }
  static void TearDownTestSuite() { fake_.reset(); }

  // Each handle has CSRF token "csrf-9", a default HttpClient, and an empty cookie jar. The
  // default base_url is evaluated per call, after SetUpTestSuite has started the fake.
  static std::shared_ptr<DxTradeHandle> handle(std::optional<std::string> account = "1001",
                                               std::optional<std::string> route = std::nullopt,
                                               std::string base_url = fake_->base_url()) {
    return std::make_shared<DxTradeHandle>(std::move(base_url), "csrf-9", kTrackingId,
                                           std::move(route), std::make_unique<HttpClient>(),
                                           std::make_shared<SharedCookieJar>(),
                                           std::make_shared<SharedAccountSlot>(std::move(account)));
  }

  // The lines order entry writes itself (wire-log lines carry a time stamp).
  static std::vector<std::string> order_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      // rfind(prefix, 0) == 0 is a prefix test. Wire-log lines begin with a time stamp, so they
      // never match.
      if (line.rfind("[order] ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  static std::unique_ptr<FakePlatform> fake_;
};
std::unique_ptr<FakePlatform> Trading::fake_;

// The request number is random: check its form, then compare the rest exactly.
std::string without_request_number(std::string body) {
  // Exactly four digits must follow "gwt-uid-", and "-trk-1" must end the id. The regex is static,
  // so it is compiled once.
  static const std::regex id(R"("requestId":"gwt-uid-([0-9]{4})-trk-1")");
  std::smatch m;
  // The returned message cannot equal any expected body, so the caller's EXPECT_EQ fails and shows
  // the body.
  if (!std::regex_search(body, m, id)) return "no request id in " + body;
  const int number = std::stoi(m[1]);
  // The pattern already caps the number at 9999; this check adds the lower bound. "0042" parses to
  // 42 < 1000 and is reported.
  if (number < 1000 || number > 9999) return "request number out of range in " + body;
  // The whole match becomes "requestId":"N", so the remaining body is compared exactly.
  return std::regex_replace(body, id, R"("requestId":"N")");
}

// Order inputs plus the expected body. The fields follow the positional braces at the place_order
// call.
struct OrderCase {
  const char* name;
  std::optional<std::string> account;
  std::optional<std::string> route;
  std::string symbol;
  std::string side;
  double quantity;
  std::string type;
  std::optional<double> limit;
  std::optional<double> stop;
  std::string tif;
  std::optional<std::string> effect;
  std::optional<std::string> instrument;
  std::string body;
};

TEST_F(Trading, OrderBodiesAsThePlatformReceivesThem) {
  // Keys come out in alphabetical order. A SELL quantity is always sent negative (2.5 → -2.5, -3
  // stays -3); BUY stays positive. A price appears only if the type uses it: MARKET drops both,
  // STOP_MARKET keeps only stopPrice. A numeric instrument id becomes an integer (including -77),
  // while "abc" and "-" are omitted. A route adds additionalParameters.DXBRO_ROUTING. No account
  // sends "". Zero prints as 0.0, and an empty positionEffect passes through.
  const OrderCase cases[] = {
      {"buy 100 market day",
       "1001",
       {},
       "AAPL",
       "BUY",
       100,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":100,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"sell 2.5",
       "1001",
       {},
       "AAPL",
       "SELL",
       2.5,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET","quantity":-2.5,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"sell -3",
       "1001",
       {},
       "AAPL",
       "SELL",
       -3,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET","quantity":-3,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"limit without price",
       "1001",
       {},
       "MSFT",
       "BUY",
       10,
       "LIMIT",
       {},
       {},
       "GTC",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"MSFT"}],"orderSide":"BUY","orderType":"LIMIT","quantity":10,)"
       R"("requestId":"N","timeInForce":"GTC"})"},
      {"market given both prices",
       "1001",
       {},
       "MSFT",
       "BUY",
       10,
       "MARKET",
       410.5,
       400.0,
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"MSFT"}],"orderSide":"BUY","orderType":"MARKET","quantity":10,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"limit with price",
       "1001",
       {},
       "MSFT",
       "BUY",
       10,
       "LIMIT",
       410.25,
       400.0,
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"MSFT"}],"limitPrice":410.25,"orderSide":"BUY","orderType":"LIMIT",)"
       R"("quantity":10,"requestId":"N","timeInForce":"DAY"})"},
      {"stop market keeps only the stop",
       "1001",
       {},
       "MSFT",
       "SELL",
       10,
       "STOP_MARKET",
       410.25,
       395.0,
       "DAY",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"MSFT"}],"orderSide":"SELL","orderType":"STOP_MARKET","quantity":-10,)"
       R"("requestId":"N","stopPrice":395.0,"timeInForce":"DAY"})"},
      {"stop limit with both",
       "1001",
       {},
       "TSLA",
       "BUY",
       5,
       "STOP_LIMIT",
       251.5,
       250.0,
       "GTC",
       {},
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"TSLA"}],"limitPrice":251.5,"orderSide":"BUY","orderType":"STOP_LIMIT",)"
       R"("quantity":5,"requestId":"N","stopPrice":250.0,"timeInForce":"GTC"})"},
      {"instrument id 12345, closing",
       "1001",
       {},
       "AAPL",
       "SELL",
       100,
       "MARKET",
       {},
       {},
       "DAY",
       "CLOSING",
       "12345",
       R"({"accountId":"1001","legs":[{"instrumentId":12345,"positionEffect":"CLOSING",)"
       R"("ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET",)"
       R"("quantity":-100,"requestId":"N","timeInForce":"DAY"})"},
      {"instrument id abc",
       "1001",
       {},
       "AAPL",
       "BUY",
       1,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       "abc",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"instrument id -",
       "1001",
       {},
       "AAPL",
       "BUY",
       1,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       "-",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"no current account",
       std::nullopt,
       {},
       "AAPL",
       "BUY",
       1,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       {},
       R"({"accountId":"","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"default stock route, any instrument",
       "1001",
       "SMART",
       "ESZ6",
       "BUY",
       1,
       "MARKET",
       {},
       {},
       "DAY",
       {},
       "-77",
       R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
       R"("legs":[{"instrumentId":-77,"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"ESZ6"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,)"
       R"("requestId":"N","timeInForce":"DAY"})"},
      {"zero quantity, unusual texts passed through",
       "1001",
       {},
       "BRK.B",
       "SELL_SHORT",
       0,
       "MARKET_ON_CLOSE",
       {},
       {},
       "AT_THE_OPENING",
       "",
       {},
       R"({"accountId":"1001","legs":[{"positionEffect":"","ratioQuantity":1,)"
       R"("symbol":"BRK.B"}],"orderSide":"SELL_SHORT","orderType":"MARKET_ON_CLOSE",)"
       R"("quantity":0.0,"requestId":"N","timeInForce":"AT_THE_OPENING"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handle per case carries that case's account and route.
    auto h = handle(c.account, c.route);
    const auto mark = fake_->request_count();
    CaptureStderr();
    // Positional aggregate initialisation, so the argument order must match NewOrder's member
    // order.
    auto placed = h->place_order(
        {c.symbol, c.side, c.quantity, c.type, c.limit, c.stop, c.tif, c.effect, c.instrument});
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(placed.ok()) << placed.error().to_string();

    const auto seen = fake_->requests_since(mark);
    // Exactly two requests, in this order: the pre-check, then the order.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["raw_path"], "/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(seen[1]["method"], "POST");
    EXPECT_EQ(seen[1]["raw_path"], "/api/orders/single");
    const std::string body = seen[1]["body"];
    // The bodies are identical, including the requestId, so the pre-check and the order share one
    // id.
    EXPECT_EQ(seen[0]["body"], body) << "the pre-check carries the same payload";
    EXPECT_EQ(without_request_number(body), c.body);
    EXPECT_EQ(FakePlatform::header_values(seen[1], "X-Atmosphere-tracking-id"),
              std::vector<std::string>{kTrackingId});
    // The answer is the platform's body, which echoes the request id.
    const auto answer = nlohmann::json::parse(*placed);
    // The returned string is the platform's JSON answer; its requestId must occur in the sent
    // body.
    EXPECT_NE(body.find(answer.at("requestId").get<std::string>()), std::string::npos);
    // The exact body is logged as one payload line before anything is sent.
    EXPECT_NE(log.find("[order] payload: " + body + "\n"), std::string::npos) << log;
  }
}

TEST_F(Trading, PrecheckLinesNeverStopTheOrder) {
  const std::string base = fake_->base_url();
  // Each symbol picks a different pre-check answer from the fake. Whatever that answer is, the
  // order is still sent and succeeds.
  const struct {
    const char* symbol;
    std::string line;
  } cases[] = {
      {"AAPL",
       "[order] pre-check (200): resultingBP=25000.50, estimatedBPEffect=-1502.2500, "
       "PDT=false"},
      {"PDT",
       "[order] pre-check (200): resultingBP=25000.50, estimatedBPEffect=-1502.2500, "
       "PDT=true"},
      {"PRECHECK-NOBP", R"([order] pre-check response (200): {"estimatedBPEffect": -10.0})"},
      {"PRECHECK-HTML",
       "[order] pre-check response (200): <html><body>Session expired</body></html>"},
      {"PRECHECK-500", "[order] pre-check response (500): pre-check service unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto h = handle();
    const auto mark = fake_->request_count();
    CaptureStderr();
    auto placed =
        h->place_order({.symbol = c.symbol, .side = "BUY", .quantity = 1, .order_type = "MARKET"});
    const auto lines = order_lines(GetCapturedStderr());
    EXPECT_TRUE(placed.ok()) << placed.error().to_string();
    // The four lines always appear in this order: payload, pre-check POST, pre-check result, order
    // POST.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("[order] payload: {\"accountId\":\"1001\",", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "[order] POST " + base + "/api/prospectiveMetrics/orders/single (pre-check)");
    EXPECT_EQ(lines[2], c.line);
    EXPECT_EQ(lines[3], "[order] POST " + base + "/api/orders/single (order)");
    EXPECT_EQ(fake_->requests_since(mark).size(), 2u);
  }
}

// A failed pre-check is only logged, and the order is still attempted. That attempt's transport
// failure is returned as an HttpError without the word "rejected", which separates it from a
// platform refusal.
TEST_F(Trading, UnreachablePlatformFailsThePrecheckQuietlyAndTheOrderLoudly) {
  // Port 1 on the loopback: nothing listens there, the connection is refused.
  auto h = handle("1001", std::nullopt, "http://127.0.0.1:1");
  CaptureStderr();
  auto placed =
      h->place_order({.symbol = "AAPL", .side = "BUY", .quantity = 1, .order_type = "MARKET"});
  const auto lines = order_lines(GetCapturedStderr());
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().kind(), Error::Kind::HttpError);
  EXPECT_EQ(placed.error().payload().find("rejected"), std::string::npos)
      << placed.error().to_string();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("[order] pre-check failed (continuing): ", 0), 0u) << lines[2];
  // Both attempts fail alike; curl's text carries each attempt's own elapsed
  // time ("after 0 ms", "after 5 ms" on a loaded machine).
  const std::regex elapsed(R"(after \d+ ms)");
  // substr(39) skips "[order] pre-check failed (continuing): ", which is exactly 39 characters: 8
  // + 10 + 7 + 14.
  EXPECT_EQ(std::regex_replace(lines[2].substr(39), elapsed, "after N ms"),
            std::regex_replace(placed.error().payload(), elapsed, "after N ms"));
  EXPECT_EQ(lines[3], "[order] POST http://127.0.0.1:1/api/orders/single (order)");
}

// Each refusal reads "<Action> rejected: HTTP <status> <body>", with the platform's body kept
// verbatim.
TEST_F(Trading, RefusalsCarryStatusAndBody) {
  auto h = handle();
  CaptureStderr();
  const Result<std::string> results[] = {
      h->place_order({.symbol = "REJECT", .side = "BUY", .quantity = 1, .order_type = "MARKET"}),
      h->cancel_order("1001", "missing"),
      h->close_position("missing", "AAPL"),
  };
  GetCapturedStderr();
  const char* texts[] = {
      R"(HTTP error: Order rejected: HTTP 400 {"errorCode": "INSUFFICIENT_BUYING_POWER", )"
      R"("message": "Not enough buying power"})",
      R"(HTTP error: Cancel rejected: HTTP 404 {"error": "NOT_FOUND", "message": "Order not found"})",
      R"(HTTP error: Close rejected: HTTP 404 {"error": "NOT_FOUND", )"
      R"("message": "Position not found"})",
  };
  // results and texts are in the same order: order, cancel, close.
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_FALSE(results[i].ok()) << texts[i];
    EXPECT_EQ(results[i].error().kind(), Error::Kind::HttpError);
    EXPECT_EQ(results[i].error().to_string(), texts[i]);
  }
}

// A reducing order names the position it reduces; a hedging account refuses a
// CLOSING leg for a position it does not hold, a netting account takes it.
TEST_F(Trading, ReducingLegCarriesItsPositionCode) {
  auto h = handle();
  // The leg carries positionCode, which alphabetical key order places between instrumentId and
  // positionEffect.
  NewOrder half{.symbol = "AAPL",
                .side = "SELL",
                .quantity = 50,
                .order_type = "LIMIT",
                .limit_price = 185.25,
                .position_effect = "CLOSING",
                .instrument_id = "2001",
                .position_code = "AAPL-LONG-1"};
  auto mark = fake_->request_count();
  CaptureStderr();
  auto placed = h->place_order(half);
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(without_request_number(seen[1]["body"]),
            R"({"accountId":"1001","legs":[{"instrumentId":2001,"positionCode":"AAPL-LONG-1",)"
            R"("positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":185.25,)"
            R"("orderSide":"SELL","orderType":"LIMIT","quantity":-50,"requestId":"N",)"
            R"("timeInForce":"DAY"})");

  // Only the position code changes. Under the default (hedging) scenario the fake does not know
  // "AAPL-LONG-9" and refuses the order.
  half.position_code = "AAPL-LONG-9";
  auto refused = h->place_order(half);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().payload(),
            R"(Order rejected: HTTP 400 {"errorCode": "POSITION_NOT_FOUND", )"
            R"("message": "Position AAPL-LONG-9 not found"})");

  // Netting is set for one call and reset right after, because the fixture does not reset
  // scenarios between tests.
  fake_->set_scenario(R"({"accounting": "netting"})");
  auto netted = h->place_order(half);
  fake_->set_scenario("{}");
  GetCapturedStderr();
  EXPECT_TRUE(netted.ok()) << netted.error().to_string();
}

TEST_F(Trading, CancelSendsADeleteWithEncodedQueryAndNoBody) {
  auto h = handle();
  const auto mark = fake_->request_count();
  CaptureStderr();
  // "&" and "=" in the account id are encoded (%26, %3D), so the platform sees a single accountId
  // value.
  auto cancelled = h->cancel_order("1001&x=1", "9100");
  GetCapturedStderr();
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().to_string();
  // The cancel result is the platform's answer body, unchanged.
  EXPECT_EQ(*cancelled, R"({"orderChainId": "9100"})");
  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "DELETE");
  EXPECT_EQ(seen[0]["raw_path"], "/api/orders/cancel?accountId=1001%26x%3D1&orderChainId=9100");
  EXPECT_EQ(seen[0]["body_len"], 0);
}

TEST_F(Trading, CloseRequestKeepsItsMemberOrderAndLeavesOutAMissingAccount) {
  // Unlike an order's requestId, the close id ends in a random version-4 UUID (a "4" leads the
  // third group, and 8, 9, a or b leads the fourth). The four-digit number must not start with 0.
  const std::string id =
      R"("requestId":"gwt-uid-[1-9][0-9]{3}-)"
      R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})";
  const struct {
    std::optional<std::string> account;
    std::string pattern;
  } cases[] = {
      {"1001", R"(\{"positionKey":\{"accountId":"1001","positionCode":"AAPL-LONG-1",)"
               R"("symbol":"AAPL"\},)" +
                   id},
      {std::nullopt, R"(\{"positionKey":\{"positionCode":"AAPL-LONG-1","symbol":"AAPL"\},)" + id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.value_or("no account"));
    auto h = handle(c.account);
    const auto mark = fake_->request_count();
    CaptureStderr();
    auto closed = h->close_position("AAPL-LONG-1", "AAPL");
    GetCapturedStderr();
    ASSERT_TRUE(closed.ok()) << closed.error().to_string();
    const auto seen = fake_->requests_since(mark);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["raw_path"], "/api/positions/close");
    const std::string body = seen[0]["body"];
    // regex_match must match the whole body, so an extra or reordered member fails.
    EXPECT_TRUE(std::regex_match(body, std::regex(c.pattern))) << body;
    EXPECT_NE(body.find(nlohmann::json::parse(*closed).at("requestId").get<std::string>()),
              std::string::npos);
  }
}

TEST_F(Trading, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  auto h = handle();
  const auto mark = fake_->request_count();
  CaptureStderr();
  // "\xFF" is never valid UTF-8, and a lone "\xC3" is a lead byte with no continuation byte.
  auto placed =
      h->place_order({.symbol = "AA\xFFPL", .side = "BUY", .quantity = 1, .order_type = "MARKET"});
  auto closed = h->close_position("\xC3", "AAPL");
  const auto lines = order_lines(GetCapturedStderr());
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().payload().rfind("Failed to serialize order payload: ", 0), 0u)
      << placed.error().to_string();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().payload().rfind("Failed to serialize close-position payload: ", 0), 0u)
      << closed.error().to_string();
  // Only place_order logs a payload line, here carrying the serialize error; close_position writes
  // no "[order] " line. The empty request list shows that nothing reached the platform.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[order] payload: <serialize error: ", 0), 0u) << lines[0];
  EXPECT_TRUE(fake_->requests_since(mark).empty());
}

TEST_F(Trading, OrdersAfterAnAccountSwitchCarryTheNewAccount) {
  auto h = handle("1001");
  CaptureStderr();
  const Status switched = h->switch_account("1002");
  // The mark is taken after the switch, so the switch's own request is not counted and only the
  // pre-check and the order remain.
  const auto mark = fake_->request_count();
  auto placed =
      h->place_order({.symbol = "AAPL", .side = "BUY", .quantity = 1, .order_type = "MARKET"});
  GetCapturedStderr();
  ASSERT_TRUE(switched.ok()) << switched.error().to_string();
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 2u);
  // The order body starts with the account in effect at send time, which is the switched-to
  // "1002".
  EXPECT_EQ(seen[1]["body"].get<std::string>().rfind(R"({"accountId":"1002",)", 0), 0u);
}

}  // namespace
}  // namespace lodestar::dxtrade
