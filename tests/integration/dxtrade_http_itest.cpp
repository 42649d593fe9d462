// The DXtrade HTTP layer and login against the local fake platform, over
// plain HTTP and over HTTPS with a generated test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/auth.hpp"
#include "lodestar/dxtrade/http.hpp"

namespace lodestar::dxtrade {
namespace {

using lodestar::testing::FakePlatform;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The preflight GET's header names in exact order. The list is compared whole against what the
// fake recorded, so a reordered, missing or extra header fails the test.
const std::vector<std::string> kPageHeaders = {"Host",
                                               "User-Agent",
                                               "Accept",
                                               "Accept-Language",
                                               "Accept-Encoding",
                                               "Sec-CH-UA",
                                               "Sec-CH-UA-Mobile",
                                               "Sec-CH-UA-Platform",
                                               "Sec-Fetch-Dest",
                                               "Sec-Fetch-Mode",
                                               "Sec-Fetch-Site",
                                               "Sec-Fetch-User",
                                               "Upgrade-Insecure-Requests"};

// curl's cookie store sends its own Cookie line before ours once a response
// through this client has set cookies.
const std::vector<std::string> kLoginHeaders = {"Host",
                                                "User-Agent",
                                                "Cookie",
                                                "Content-Type",
                                                "Accept",
                                                "Accept-Language",
                                                "Accept-Encoding",
                                                "X-Requested-With",
                                                "Sec-CH-UA",
                                                "Sec-CH-UA-Mobile",
                                                "Sec-CH-UA-Platform",
                                                "Sec-Fetch-Dest",
                                                "Sec-Fetch-Mode",
                                                "Sec-Fetch-Site",
                                                "Origin",
                                                "Referer",
                                                "Cookie",
                                                "Content-Length"};

// Like kLoginHeaders, but with X-CSRF-Token after X-Requested-With. Index 2 holds curl's own
// Cookie line, which SwitchEncodesAccountIdAndSendsToken removes because its client is fresh.
const std::vector<std::string> kSwitchHeaders = {
    "Host",           "User-Agent",      "Cookie",           "Content-Type",
    "Accept",         "Accept-Language", "Accept-Encoding",  "X-Requested-With",
    "X-CSRF-Token",   "Sec-CH-UA",       "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
    "Sec-Fetch-Dest", "Sec-Fetch-Mode",  "Sec-Fetch-Site",   "Origin",
    "Referer",        "Cookie",          "Content-Length"};

// One fake platform is shared by every test of a suite. Each subclass starts it in its own
// SetUpTestSuite, and TearDownTestSuite releases it. Suites run one after another, so each suite's
// start replaces the static pointer.
class FakePlatformSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { fake_.reset(); }
  static std::unique_ptr<FakePlatform> fake_;
};
std::unique_ptr<FakePlatform> FakePlatformSuite::fake_;

class PlainHttp : public FakePlatformSuite {
 protected:
  static void SetUpTestSuite() { fake_ = FakePlatform::start(); }
  std::string base() const { return fake_->base_url(); }
};

TEST_F(PlainHttp, PreflightSendsPageHeadersAndTakesTokenAndCookies) {
  HttpClient client;
  CookieJar jar;
  // The fake is shared across the suite, so a test counts requests before acting.
  // requests_since(mark) then returns only this test's traffic.
  const auto mark = fake_->request_count();
  auto token = preflight(client, base(), jar);
  ASSERT_TRUE(token.ok()) << token.error().to_string();
  EXPECT_EQ(*token, "csrf-token-123");
  // The jar must hold exactly the two cookies from the page response and nothing else.
  EXPECT_EQ(jar.entries(), (std::unordered_map<std::string, std::string>{
                               {"JSESSIONID", "page-session-1"}, {"DXT-LB", "node-7"}}));

  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["raw_path"], "/");
  EXPECT_EQ(FakePlatform::header_names(seen[0]), kPageHeaders);
  EXPECT_EQ(FakePlatform::header_values(seen[0], "Accept")[0], browser::kAcceptPage);
  EXPECT_EQ(FakePlatform::header_values(seen[0], "User-Agent")[0], kUserAgent);
  EXPECT_EQ(FakePlatform::header_values(seen[0], "Sec-CH-UA")[0], browser::kSecChUa);
}

TEST_F(PlainHttp, LoginSendsSortedCompactBodyInHeaderOrderAndLogsNoSecret) {
  HttpClient client;
  CookieJar jar;
  // Capture starts before preflight, so the secrets from both the page fetch and the login are
  // checked against one log.
  CaptureStderr();
  auto token = preflight(client, base(), jar);
  const auto mark = fake_->request_count();
  const Status status = login(client, base(), "alice", "hunter2-secret", jar);
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(status.ok()) << status.error().to_string();

  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["raw_path"], "/api/auth/login");
  EXPECT_EQ(seen[0]["body"], R"({"password":"hunter2-secret","username":"alice"})");
  EXPECT_EQ(FakePlatform::header_names(seen[0]), kLoginHeaders);
  const auto cookies = FakePlatform::header_values(seen[0], "Cookie");
  // The preflight response set cookies through this same client, so curl sends its own Cookie line
  // first (index 0) and the adapter's line second (index 1). The adapter's line is built from an
  // unordered map, so either cookie order is accepted.
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[1] == "JSESSIONID=page-session-1; DXT-LB=node-7" ||
              cookies[1] == "DXT-LB=node-7; JSESSIONID=page-session-1")
      << cookies[1];
  EXPECT_EQ(FakePlatform::header_values(seen[0], "Origin")[0], base());
  EXPECT_EQ(FakePlatform::header_values(seen[0], "Referer")[0], base() + "/");
  // The login response adds DXT-SESSION and overwrites JSESSIONID, replacing the page's value in
  // the jar.
  EXPECT_EQ(jar.entries().at("DXT-SESSION"), "sess-abc-1");
  EXPECT_EQ(jar.entries().at("JSESSIONID"), "login-session-2");

  // No raw password, token or cookie value may appear in the log. Instead the masked forms must
  // show: the password field as ***, the Set-Cookie value as ***, and an escaped content="***" in
  // a logged body.
  for (const char* secret : {"hunter2-secret", "csrf-token-123", "page-session-1", "node-7",
                             "sess-abc-1", "login-session-2"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
  }
  EXPECT_NE(log.find(R"(text="{\"password\":\"***\",\"username\":\"alice\"}")"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(set-cookie="DXT-SESSION=***; Path=/; Secure; HttpOnly")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(content=\"***\")"), std::string::npos) << log;
}

// The fake picks its login answer from the username. Each case checks the error kind and that
// to_string() starts with text_prefix, because rfind(prefix, 0) == 0 is a starts-with test.
TEST_F(PlainHttp, LoginFailures) {
  struct Case {
    const char* username;
    Error::Kind kind;
    std::string text_prefix;
  };
  // Only the "fail" case pins the full pretty-printed response. The other cases check just the
  // leading text.
  const Case cases[] = {
      {"fail", Error::Kind::LoginFailed,
       "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"reason\": \"bad\",\n    "
       "\"successful\": false\n  }\n}"},
      {"string-true", Error::Kind::LoginFailed, "login failed: Login failed: {"},
      {"not-json", Error::Kind::LoginFailed, "login failed: Failed to parse login response: "},
      {"unauthorized", Error::Kind::HttpError,
       "HTTP error: HTTP 401 from " + base() + "/api/auth/login: Bad credentials"},
  };
  for (const auto& c : cases) {
    HttpClient client;
    CookieJar jar;
    CaptureStderr();
    const Status status = login(client, base(), c.username, "pw-xyz", jar);
    const std::string log = GetCapturedStderr();
    ASSERT_FALSE(status.ok()) << c.username;
    EXPECT_EQ(status.error().kind(), c.kind) << c.username;
    EXPECT_EQ(status.error().to_string().rfind(c.text_prefix, 0), 0u)
        << c.username << ": " << status.error().to_string();
    // An error status is not logged as a response.
    EXPECT_EQ(log.find("[wire/http-rx]") == std::string::npos, c.kind == Error::Kind::HttpError)
        << log;
  }
}

// The & and = in the account id must arrive percent-encoded in the query, so they cannot add a
// second parameter. The switch request carries no body.
TEST_F(PlainHttp, SwitchEncodesAccountIdAndSendsToken) {
  HttpClient client;
  CookieJar jar;
  jar.merge_set_cookie_header("DXT-SESSION=s1");
  const auto mark = fake_->request_count();
  const Status status = switch_account(client, base(), "tok-77", "acc&admin=1", jar);
  ASSERT_TRUE(status.ok());
  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["query"], "accountId=acc%26admin%3D1");
  EXPECT_EQ(seen[0]["body_len"], 0);
  auto names = FakePlatform::header_names(seen[0]);
  // A fresh client has no cookies of its own yet: only our Cookie line.
  auto expected = kSwitchHeaders;
  // This removes the first "Cookie" entry, index 2. The later "Cookie" entry, the adapter's own
  // line, stays expected.
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(FakePlatform::header_values(seen[0], "X-CSRF-Token")[0], "tok-77");
  // The switch response's Set-Cookie is merged into the caller's jar.
  EXPECT_EQ(jar.entries().at("DXT-ACCOUNT"), "acct-cookie-9");
}

// A 403 from switch_account is only written to stderr as a warning, and the call still returns ok.
TEST_F(PlainHttp, SwitchRefusedByStatusWarnsAndSucceeds) {
  HttpClient client;
  CookieJar jar;
  CaptureStderr();
  const Status status = switch_account(client, base(), "tok", "forbidden", jar);
  const std::string log = GetCapturedStderr();
  EXPECT_TRUE(status.ok());
  EXPECT_NE(log.find("[auth] switch_account got 403 for account forbidden: Account not allowed\n"),
            std::string::npos)
      << log;
}

// /hop/3 redirects through a chain that sets hop cookies. The token still comes from the final
// page.
TEST_F(PlainHttp, RedirectsAreFollowedWithCurlsOwnCookies) {
  HttpClient client;
  CookieJar jar;
  auto token = preflight(client, base() + "/hop/3", jar);
  ASSERT_TRUE(token.ok()) << token.error().to_string();
  EXPECT_EQ(*token, "csrf-token-123");
  // Only the final answer feeds the adapter's jar.
  EXPECT_EQ(jar.entries().count("hop3"), 0u);

  // Cookies set inside the chain come back from curl's store on later requests.
  SharedCookieJar shared(jar);
  const std::string base_url = base();
  // The session reuses the same client, so curl's cookie store from the redirect chain is shared.
  // Token and tracking id are empty here.
  const RestSession session{client, base_url, "", "", shared};
  const auto mark = fake_->request_count();
  ASSERT_TRUE(http_send_logged(session, "GET", base() + "/test/echo", "").ok());
  const auto cookies = FakePlatform::header_values(fake_->requests_since(mark).at(0), "Cookie");
  // cookies[0] is curl's own line and must carry all three cookies set along the redirect chain.
  // cookies[1] is the adapter's line from the shared jar.
  ASSERT_EQ(cookies.size(), 2u);
  for (const char* hop : {"hop1=seen", "hop2=seen", "hop3=seen"}) {
    EXPECT_NE(cookies[0].find(hop), std::string::npos) << cookies[0];
  }
  // A reused connection handle still feeds and reads curl's store.
  ASSERT_TRUE(http_send_logged(session, "GET", base() + "/test/status/200", "").ok());
  // The status/200 response just before this set S1=one in curl's store. The next echo, on a
  // reused connection, must carry it.
  const auto mark2 = fake_->request_count();
  ASSERT_TRUE(http_send_logged(session, "GET", base() + "/test/echo", "").ok());
  const auto later = FakePlatform::header_values(fake_->requests_since(mark2).at(0), "Cookie");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_NE(later[0].find("S1=one"), std::string::npos) << later[0];

  // /hop/6 needs more than the five redirects allowed, so preflight fails with curl's
  // redirect-limit message in the error text.
  auto too_many = preflight(client, base() + "/hop/6", jar);
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().to_string().find("Maximum (5) redirects followed"), std::string::npos)
      << too_many.error().to_string();
}

// A 404 on the page fetch becomes an HttpError whose text joins status, URL and body. The jar
// stays empty and no rx line is logged.
TEST_F(PlainHttp, PreflightErrorStatusGivesHttpErrorText) {
  HttpClient client;
  CookieJar jar;
  CaptureStderr();
  auto token = preflight(client, base() + "/test/status/404", jar);
  const std::string log = GetCapturedStderr();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().to_string(),
            "HTTP error: HTTP 404 from " + base() + "/test/status/404: body of 404");
  EXPECT_TRUE(jar.empty());
  EXPECT_EQ(log.find("[wire/http-rx]"), std::string::npos);
}

// Each test gets a fresh client and jar, plus a session with token "tok-rest" and tracking id
// "track-1". session_ is declared after client_, base_ and cookies_ because it is built from them.
class RestSend : public PlainHttp {
 protected:
  HttpClient client_;
  SharedCookieJar cookies_;
  std::string base_ = base();
  RestSession session_{client_, base_, "tok-rest", "track-1", cookies_};
};

// http_send_logged reports a 500 as a successful send with that status, not as an error. The error
// response's Set-Cookie values are still merged into the shared jar.
TEST_F(RestSend, ErrorStatusIsAResultAndItsCookiesAreMerged) {
  auto sent = http_send_logged(session_, "POST", base_ + "/test/status/500", "{}");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->status, 500);
  EXPECT_EQ(sent->body, "body of 500");
  const CookieJar jar = cookies_.snapshot();
  EXPECT_EQ(jar.entries().at("S1"), "one");
  EXPECT_EQ(jar.entries().at("S2"), "two");
}

// POST and PUT send their body with a Content-Length. DELETE logs its body but sends none. PATCH
// goes out as a bodiless GET. An empty body logs as <no-body>.
TEST_F(RestSend, MethodsAndBodies) {
  struct Case {
    const char* method;
    const char* body;
    const char* wire_method;
    int wire_body_len;
    const char* logged;
  };
  const Case cases[] = {
      {"POST", "", "POST", 0, "<no-body>"},
      {"POST", R"({"a":1})", "POST", 7, R"(text="{\"a\":1}")"},
      {"PUT", R"({"b":2})", "PUT", 7, R"(text="{\"b\":2}")"},
      {"DELETE", R"({"c":3})", "DELETE", 0, R"(text="{\"c\":3}")"},
      {"GET", "", "GET", 0, "<no-body>"},
      {"PATCH", R"({"d":4})", "GET", 0, R"(text="{\"d\":4}")"},
  };
  for (const auto& c : cases) {
    const auto mark = fake_->request_count();
    CaptureStderr();
    auto sent = http_send_logged(session_, c.method, base_ + "/test/echo", c.body);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(sent.ok()) << c.method;
    const auto seen = fake_->requests_since(mark);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], c.wire_method) << c.method;
    EXPECT_EQ(seen[0]["body_len"], c.wire_body_len) << c.method;
    EXPECT_EQ(FakePlatform::header_values(seen[0], "Content-Length").size(),
              std::string(c.wire_method) == "POST" || std::string(c.wire_method) == "PUT" ? 1u : 0u)
        << c.method;
    // The logged body form must end a log line, following the "] " that closes the line's prefix.
    EXPECT_NE(log.find(std::string("] ") + c.logged + "\n"), std::string::npos) << c.method << "\n"
                                                                                << log;
  }
}

TEST_F(RestSend, SendsSixteenHeadersAndMasksTheToken) {
  cookies_.with_lock([](CookieJar& jar) { jar.merge_set_cookie_header("DXT-SESSION=s-42"); });
  const auto mark = fake_->request_count();
  CaptureStderr();
  ASSERT_TRUE(http_send_logged(session_, "GET", base_ + "/test/echo", "").ok());
  const std::string log = GetCapturedStderr();
  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 1u);
  auto names = FakePlatform::header_names(seen[0]);
  // Host, User-Agent, then the session's 16 headers: Content-Type at 2, the tracking id at 8,
  // Cookie last at 17. A fresh client sends only one Cookie line, whose value comes from the
  // shared jar.
  ASSERT_EQ(names.size(), 18u);  // Host and User-Agent, then ours
  EXPECT_EQ(names[2], "Content-Type");
  EXPECT_EQ(names[8], "X-Atmosphere-tracking-id");
  EXPECT_EQ(names[17], "Cookie");
  EXPECT_EQ(FakePlatform::header_values(seen[0], "Cookie")[0], "DXT-SESSION=s-42");
  EXPECT_EQ(log.find("tok-rest"), std::string::npos) << log;
  EXPECT_EQ(log.find("s-42"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(X-CSRF-Token="***")"), std::string::npos) << log;
}

TEST_F(RestSend, LongBodyIsLoggedCut) {
  CaptureStderr();
  auto sent = http_send_logged(session_, "GET", base_ + "/test/big/20000", "");
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->body.size(), 20000u);
  // The full 20000-byte body is returned, but the log keeps only the first 16384 bytes.
  const auto at = log.find("text(truncated 16384/20000)=\"");
  ASSERT_NE(at, std::string::npos);
  // The 29 skipped characters are the prefix text(truncated 16384/20000)=" itself. The 16386
  // compared characters are 10 digits plus 16374 dots (16384 body bytes), then the closing quote
  // and newline.
  EXPECT_EQ(log.compare(at + 29, 16386, "0123456789" + std::string(16374, '.') + "\"\n"), 0);
}

TEST_F(RestSend, EveryAnnouncedEncodingIsDecoded) {
  for (const char* enc : {"gzip", "deflate", "br"}) {
    auto sent = http_send_logged(session_, "GET", base_ + "/test/encoded/" + enc, "");
    ASSERT_TRUE(sent.ok()) << enc;
    // A 501 means the fake itself could not produce that encoding. This is reported as a failure
    // and the next encoding is still tried.
    if (sent->status == 501) {
      ADD_FAILURE() << "fake platform cannot encode " << enc << " (python3-brotli missing)";
      continue;
    }
    EXPECT_EQ(sent->body, std::string(R"({"encoding": ")") + enc + R"(", "ok": true})");
  }
}

TEST_F(RestSend, ConcurrentCallsShareOneClient) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  CaptureStderr();
  // Six threads each send five requests through the one session and client. All 30 must come back
  // as 200.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto sent = http_send_logged(session_, "GET", base_ + "/test/status/200", "");
        if (sent.ok() && sent->status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  GetCapturedStderr();
  EXPECT_EQ(ok.load(), 30);
}

TEST_F(PlainHttp, BodyOverTheCapReadsAsEmpty) {
  HttpClientOptions capped;
  // A 5000-byte body over the 1000-byte cap still gives an ok response with status 200, but with
  // body_failed set. http_consume_logged then logs the status and yields an empty body.
  capped.max_body_bytes = 1000;
  HttpClient client(capped);
  auto response = client.send({"GET", base() + "/test/big/5000", {}, ""});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body_failed);
  CaptureStderr();
  const LoggedResponse logged = http_consume_logged(std::move(response).value());
  EXPECT_NE(GetCapturedStderr().find("status=200 "), std::string::npos);
  EXPECT_EQ(logged.body, "");
  // Exactly at the cap is fine.
  auto at_cap = client.send({"GET", base() + "/test/big/1000", {}, ""});
  ASSERT_TRUE(at_cap.ok());
  EXPECT_FALSE(at_cap->body_failed);
  EXPECT_EQ(at_cap->body.size(), 1000u);
}

TEST_F(PlainHttp, TransportFailuresAreHttpErrors) {
  HttpClientOptions short_limit;
  short_limit.timeout = std::chrono::milliseconds(300);
  HttpClient quick(short_limit);
  // The 300 ms timeout expires before the fake's 3000 ms sleep ends. The timeout surfaces as an
  // HttpError whose payload mentions "timed out".
  auto slow = quick.send({"GET", base() + "/test/sleep/3000", {}, ""});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind(), Error::Kind::HttpError);
  EXPECT_NE(slow.error().payload().find("timed out"), std::string::npos) << slow.error().payload();

  HttpClient client;
  // A refused connection is also reported as an HttpError, not as a separate kind.
  auto refused = client.send({"GET", "http://127.0.0.1:1/", {}, ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::HttpError);
}

class Https : public FakePlatformSuite {
 protected:
  static void SetUpTestSuite() {
    FakePlatform::Options options;
    options.tls = true;
    fake_ = FakePlatform::start(options);
  }
  // SSL_CERT_FILE is cleared after each test so one test's trust of the test CA cannot carry into
  // the next.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

TEST_F(Https, LoginWithTestCaFromSslCertFile) {
  ASSERT_FALSE(fake_->ca_file().empty());
  // With the fake's generated CA named in SSL_CERT_FILE, the client can verify the fake's
  // certificate.
  setenv("SSL_CERT_FILE", fake_->ca_file().c_str(), 1);
  HttpClient client;
  CookieJar jar;
  const auto mark = fake_->request_count();
  CaptureStderr();
  auto token = preflight(client, fake_->base_url(), jar);
  // The message after << is evaluated only if the assertion fails. Otherwise capture continues
  // through the login call.
  ASSERT_TRUE(token.ok()) << GetCapturedStderr() << token.error().to_string();
  const Status status = login(client, fake_->base_url(), "alice", "tls-secret-pw", jar);
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  EXPECT_EQ(*token, "csrf-token-123");
  EXPECT_EQ(jar.entries().at("DXT-SESSION"), "sess-abc-1");
  EXPECT_EQ(log.find("tls-secret-pw"), std::string::npos);
  const auto seen = fake_->requests_since(mark);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(FakePlatform::header_names(seen[0]), kPageHeaders);
  // Over TLS the page fetch and the login must send the same header orders as over plain HTTP.
  EXPECT_EQ(FakePlatform::header_names(seen[1]), kLoginHeaders);
}

TEST_F(Https, FixtureControlsTheFakeOverTls) {
  // The scenario is set and the state read through the fake's own control calls while it serves
  // TLS.
  fake_->set_scenario(R"({"current_account": "D1002", "settings": {"k": "v"}})");
  const auto state = fake_->state();
  EXPECT_EQ(state["current_account"], "D1002");
  EXPECT_EQ(state["settings"]["k"], "v");
}

TEST_F(Https, UntrustedCertificateFails) {
  // Without SSL_CERT_FILE the test CA is not trusted. The handshake fails as an HttpError before
  // any cookie reaches the jar.
  unsetenv("SSL_CERT_FILE");
  HttpClient client;
  CookieJar jar;
  CaptureStderr();
  auto token = preflight(client, fake_->base_url(), jar);
  GetCapturedStderr();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().kind(), Error::Kind::HttpError);
  EXPECT_TRUE(jar.empty());
}

}  // namespace
}  // namespace lodestar::dxtrade
