// The DXtrade request operations of the handle against the fake platform:
// order history, symbol search, instrument info, subscriptions, short
// locates and the account switch. The handle is built directly (no login):
// these operations only need its session fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

using namespace lodestar;
using namespace lodestar::dxtrade;
using lodestar::testing::FakePlatform;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// One fake platform serves every test in the suite. Each test first resets it to the empty
// scenario, so a test that sets a scenario (the history 500) cannot affect later tests.
class DxRequests : public ::testing::Test {
 protected:
  // release() hands ownership to the raw static pointer, so the platform outlives each test;
  // TearDownTestSuite deletes it once.
  static void SetUpTestSuite() { fake_ = FakePlatform::start().release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  // "{}" is the default scenario; SetUp runs before each TEST_F body, so a test may overwrite it
  // but never inherits another test's scenario.
  void SetUp() override { fake_->set_scenario("{}"); }

  // Builds a handle without logging in: fixed CSRF token and tracking id, no route, a jar holding
  // one session cookie, and a slot holding `account`. With std::nullopt the slot is empty and
  // account-bearing URLs carry "accountId=" with no value. An empty base_url selects the fake; any
  // other URL points the handle somewhere else to produce transport failures.
  static std::unique_ptr<DxTradeHandle> handle(std::optional<std::string> account = "1001",
                                               std::string base_url = "") {
    CookieJar jar;
    // The cookie gives ShortLocateDiagnosticLines something to find: its key must be logged, its
    // value never.
    jar.merge_set_cookie_header("JSESSIONID=session-secret-7; Path=/");
    HttpClientOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    return std::make_unique<DxTradeHandle>(
        base_url.empty() ? fake_->base_url() : base_url, "csrf-token-123", "track-1", std::nullopt,
        std::make_unique<HttpClient>(options), std::make_shared<SharedCookieJar>(std::move(jar)),
        std::make_shared<SharedAccountSlot>(std::move(account)));
  }

  // The raw path and query of every request since `mark`.
  static std::vector<std::string> raw_paths(std::size_t mark) {
    std::vector<std::string> out;
    // raw_path is the path and query exactly as received, before decoding, so percent-encoding can
    // be compared character by character.
    for (const auto& r : fake_->requests_since(mark)) out.push_back(r.at("raw_path"));
    return out;
  }

  // Turns a Status into "ok" or the error's full text, so success and failure are checked with one
  // string comparison.
  static std::string text(const Status& s) { return s.ok() ? "ok" : s.error().to_string(); }

  static FakePlatform* fake_;
};

FakePlatform* DxRequests::fake_ = nullptr;

// Every value goes into the URL percent-encoded, so a symbol or id holding
// "&", "=" or a blank reaches the platform as one value.
TEST_F(DxRequests, UrlValuesArePercentEncoded) {
  auto h = handle();
  // Requests made before this point are skipped by requests_since(mark); the rest come back in the
  // order they were sent.
  const auto mark = fake_->request_count();
  // The wire log goes to stderr; capturing it keeps test output quiet, and it is discarded at the
  // matching GetCapturedStderr.
  CaptureStderr();
  EXPECT_EQ(text(h->request_order_history(1709528400000, 1709614799999)), "ok");
  // The search also appends fixed parameters: two instrumentTypes (STOCK, ETF) and groupBy=NONE.
  // As the expected path shows, "." is left unencoded.
  auto found = h->search_symbol("BRK.B");
  // "&" becomes %26 and "=" becomes %3D. The fake therefore decodes the symbol back to "A&B=C" as
  // a single value, which the assertion on odd->symbol confirms.
  auto odd = h->get_instrument_info("A&B=C");
  (void)h->request_short_locate("A&B=C", 5, "LOCATE-A");
  (void)h->accept_short_locate("7 1");
  (void)handle(std::nullopt)->decline_short_locate("x/y");
  GetCapturedStderr();

  // A blank becomes %20 ("7 1" → "7%201") and "/" becomes %2F. The handle with no account sends an
  // empty accountId instead of dropping the parameter.
  EXPECT_EQ(raw_paths(mark),
            (std::vector<std::string>{
                "/api/orders/historyToOrders?from=1709528400000&to=1709614799999",
                "/api/suggest/multiasset?text=BRK.B&instrumentTypes=STOCK&instrumentTypes=ETF"
                "&groupBy=NONE",
                "/api/instruments/info?symbol=A%26B%3DC&timezoneOffset=-300&withExDividends=true",
                "/api/shortlocate/issue?accountId=1001&symbol=A%26B%3DC&quantity=5",
                "/api/shortlocate/accept?accountId=1001&shortLocateOrderId=7%201",
                "/api/shortlocate/decline?accountId=&locateId=x%2Fy",
            }));
  ASSERT_TRUE(found.ok()) << found.error().to_string();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].symbol, "BRK.B");
  ASSERT_TRUE(odd.ok()) << odd.error().to_string();
  EXPECT_EQ(odd->symbol, "A&B=C");
  // Every request carries exactly one X-CSRF-Token header holding the handle's token and has an
  // empty body, so all values travel in the query.
  for (const auto& r : fake_->requests_since(mark)) {
    EXPECT_EQ(FakePlatform::header_values(r, "X-CSRF-Token"),
              std::vector<std::string>{"csrf-token-123"});
    EXPECT_EQ(r.at("body_len"), 0);
  }
}

TEST_F(DxRequests, OrderHistoryReportsRefusalAndTransportFailure) {
  fake_->set_scenario(R"({"history": {"status": 500}})");
  auto h = handle();
  CaptureStderr();
  const Status refused = h->request_order_history(1, 2);
  // Only the error kind is checked for the unreachable handle, because the transport's message
  // text is not fixed.
  const Status unreachable = handle("1001", "http://127.0.0.1:9")->request_order_history(1, 2);
  GetCapturedStderr();
  // A refusal reads "HTTP <status> from <full URL>: <body>". With from=1 and to=2 the URL ends in
  // "?from=1&to=2".
  EXPECT_EQ(text(refused), "HTTP error: HTTP 500 from " + fake_->base_url() +
                               "/api/orders/historyToOrders?from=1&to=2: history unavailable");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind(), Error::Kind::HttpError);
}

TEST_F(DxRequests, SymbolSearchAndInstrumentInfo) {
  auto h = handle();
  CaptureStderr();
  // The inputs choose fake behaviours: one hit, no hits, a malformed tickSize, and a server error.
  auto hits = h->search_symbol("AA");
  auto none = h->search_symbol("ZZZZ");
  auto bad_tick = h->search_symbol("BADTICK");
  auto down = h->search_symbol("ERROR");
  auto msft = h->get_instrument_info("MSFT");
  auto unknown = h->get_instrument_info("NOPE");
  GetCapturedStderr();

  ASSERT_TRUE(hits.ok()) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 1u);
  const SymbolSuggest& aapl = (*hits)[0];
  EXPECT_EQ(aapl.id, "2001");
  EXPECT_EQ(aapl.symbol, "AAPL");
  EXPECT_EQ(aapl.description, "Apple Inc.");
  EXPECT_EQ(aapl.instrument_type, "STOCK");
  EXPECT_EQ(aapl.exchange, "NASDAQ");
  // Exact comparison works because parsing "0.01" yields the same nearest double as the literal
  // 0.01.
  EXPECT_EQ(aapl.tick_size, 0.01);
  // No matches is a success with an empty list, not an error.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // One malformed field fails the whole search, and the message names that field.
  EXPECT_EQ(bad_tick.error().to_string(),
            "HTTP error: search_symbol parse error: invalid suggestion field \"tickSize\"");
  EXPECT_EQ(down.error().to_string(), "HTTP error: search_symbol HTTP 500 suggest service down");

  ASSERT_TRUE(msft.ok()) << msft.error().to_string();
  // Fields without a dedicated member land in additional_fields as text.
  EXPECT_EQ(msft->additional_fields->at("easyToBorrow"), "Y");
  EXPECT_EQ(msft->quantity_increment, 1.0);
  EXPECT_EQ(msft->open, true);
  // The 404 body is embedded verbatim after the status.
  EXPECT_EQ(
      unknown.error().to_string(),
      R"(HTTP error: get_instrument_info HTTP 404 {"error": "NOT_FOUND", "message": "Unknown symbol"})");
}

// Every subscription call is a PUT and returns ok even when nothing answers. A caller therefore
// cannot learn of a delivery failure from the Status.
TEST_F(DxRequests, SubscriptionsSendTheirBodiesAndAlwaysSucceed) {
  auto h = handle();
  const auto mark = fake_->request_count();
  CaptureStderr();
  // An empty symbol list still sends a request, with an empty array.
  EXPECT_EQ(text(h->subscribe_quotes({})), "ok");
  EXPECT_EQ(text(h->subscribe_depth({"AAPL"}, {})), "ok");
  EXPECT_EQ(text(h->subscribe_timeandsale({"AAPL"}, {"TSLA"})), "ok");
  EXPECT_EQ(text(handle("1001", "http://127.0.0.1:9")->subscribe_quotes({"AAPL"})), "ok");
  GetCapturedStderr();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& r : fake_->requests_since(mark)) {
    EXPECT_EQ(r.at("method"), "PUT");
    seen.emplace_back(r.at("raw_path"), r.at("body"));
  }
  // There are four entries, not five, because the unreachable handle's PUT never reaches the fake.
  // Each depth symbol expands into two entries, one per modelFilter (ORDER and
  // COMPOSITE_REGIONAL).
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{
                {"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":[]})"},
                {"/api/marketdata", R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
                {"/api/marketdepth", R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},)"
                                     R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],)"
                                     R"("symbolsToRemove":[]})"},
                {"/api/timeandsale", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":["TSLA"]})"},
            }));
}

TEST_F(DxRequests, ShortLocateOutcomes) {
  auto h = handle();
  struct Case {
    const char* symbol;
    std::int64_t quantity;
    std::string want;
  };
  // Refusals that carry a reason read "REJECTED: Short locate for <symbol> rejected by broker
  // (<reason>)", and "unknown error" stands in when no message is given. The REJECT-TEXT case
  // yields only the HTTP status, without the REJECTED form.
  const Case cases[] = {
      {"GME", 100, "ok"},
      {"NOSHARES", 10,
       "HTTP error: REJECTED: Short locate for NOSHARES rejected by broker (No "
       "shares available)"},
      {"FAILNOMSG", 10,
       "HTTP error: REJECTED: Short locate for FAILNOMSG rejected by broker (unknown error)"},
      {"REJECT-JSON", 10,
       "HTTP error: REJECTED: Short locate for REJECT-JSON rejected by broker (E1)"},
      {"REJECT-MSG", 10,
       "HTTP error: REJECTED: Short locate for REJECT-MSG rejected by broker (Not shortable "
       "today)"},
      {"REJECT-TEXT", 10, "HTTP error: Short locate issue failed: HTTP 422"},
      {"GME", 0,
       "HTTP error: REJECTED: Short locate for GME rejected by broker (quantity must be "
       "positive)"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    const Status s = h->request_short_locate(c.symbol, c.quantity, "LOCATE-A");
    GetCapturedStderr();
    EXPECT_EQ(text(s), c.want) << c.symbol;
  }

  // Each key is "<verb> <id>". The id "expired" gives a plain rejection with its reason; "nope"
  // gives the REJECTED form with the id in parentheses.
  const std::pair<std::string, std::string> answers[] = {
      {"accept expired", "HTTP error: Short locate accept rejected: expired"},
      {"decline expired", "HTTP error: Short locate decline rejected: expired"},
      {"accept nope",
       "HTTP error: REJECTED: Short locate accept (nope) rejected by broker (Locate order not "
       "found)"},
      {"decline nope",
       "HTTP error: REJECTED: Short locate decline (nope) rejected by broker (Locate order not "
       "found)"},
  };
  CaptureStderr();
  for (const auto& [what, want] : answers) {
    // The id is the text after the first blank: "accept nope" → "nope".
    const std::string id = what.substr(what.find(' ') + 1);
    const Status s =
        what.rfind("accept", 0) == 0 ? h->accept_short_locate(id) : h->decline_short_locate(id);
    EXPECT_EQ(text(s), want) << what;
  }
  // stderr stays captured across the loop and this call, so the network-failure log line can be
  // searched for in one string.
  const Status down = handle("1001", "http://127.0.0.1:9")->accept_short_locate("1");
  const std::string log = GetCapturedStderr();
  ASSERT_FALSE(down.ok());
  // rfind(prefix, 0) == 0 is a prefix test; the text after the prefix comes from the transport and
  // varies.
  EXPECT_EQ(down.error().payload().rfind("Short locate accept failed: ", 0), 0u)
      << down.error().payload();
  EXPECT_NE(log.find("[sls] accept FAILED (network): "), std::string::npos) << log;
}

TEST_F(DxRequests, ShortLocateDiagnosticLines) {
  auto h = handle();
  CaptureStderr();
  (void)h->request_short_locate("NOSHARES", 10, "LOCATE-A");
  const std::string log = GetCapturedStderr();
  const std::string url =
      fake_->base_url() + "/api/shortlocate/issue?accountId=1001&symbol=NOSHARES&quantity=10";
  // Each line begins with "] " because log lines open with a bracketed prefix. The cookie is
  // reported by key and length only: 27 is a 10-character name, "=", and a 16-character value.
  for (
      const std::string& line :
      {"] [sls] POST " + url + " (issue)\n",
       std::string("] [sls] Cookie keys: [\"JSESSIONID\"] (len=27)\n"),
       std::string(
           R"(] [sls] issue response (200): {"status": "FAILED", "message": "No shares available"})"
           "\n"),
       std::string("] [sls] issue REJECTED by server: No shares available\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  // The session cookie's value must never appear in the log.
  EXPECT_EQ(log.find("session-secret-7"), std::string::npos) << log;
}

// The handle's switch fails when the platform refuses it, and then keeps
// acting for the old account.
TEST_F(DxRequests, RefusedAccountSwitchIsAnError) {
  // A refused switch followed by an accepted one ends on the new account. A fresh handle whose
  // only switch is refused keeps "1001", so a refusal leaves the account slot untouched.
  auto h = handle("1001");
  CaptureStderr();
  const Status refused = h->switch_account("forbidden");
  const Status accepted = h->switch_account("1002");
  GetCapturedStderr();
  EXPECT_EQ(text(refused), "HTTP error: Account switch refused: HTTP 403 Account not allowed");
  EXPECT_EQ(text(accepted), "ok");
  EXPECT_EQ(h->current_account(), "1002");
  auto again = handle("1001");
  CaptureStderr();
  (void)again->switch_account("forbidden");
  GetCapturedStderr();
  EXPECT_EQ(again->current_account(), "1001");
}

}  // namespace
