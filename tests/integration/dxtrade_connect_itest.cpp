// DXtrade connect against the fake platform: account selection and switch,
// the second WebSocket with short-locate carry-over, the live-account guard,
// the default stock route, credential failures, and the handle and streamer
// that connect hands back. Every wait is shortened through ConnectOptions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/ws_session.hpp"

using namespace lodestar;
using namespace lodestar::dxtrade;
using lodestar::testing::FakePlatform;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Shortened waits. The fake sends its snapshot and its switch answers in one
// burst, but a loaded machine can hold the fake back for a few hundred
// milliseconds, so the drains after ACCOUNTS and after a switch keep a second.
ConnectOptions short_options() {
  // Cuts the switch and settings waits to fractions of a second, and keeps each drain at a second
  // or more, for the reason given above.
  ConnectOptions options;
  options.drain = DrainDurations{5000ms, 1000ms, 15000ms};
  options.switch_wait = 200ms;
  options.switch_drain = 1000ms;
  options.switch_read_timeout = 100ms;
  options.settings_wait = 50ms;
  return options;
}

// One FakePlatform serves the whole suite. Each test sets its own scenario and takes request or
// event counts as marks before acting, so traffic left by earlier tests is ignored.
class DxConnect : public ::testing::Test {
 protected:
  // release hands ownership to the static raw pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() { fake_ = FakePlatform::start().release(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // Points at the fake with inline credentials "trader"/"secret". The account id is optional, and
  // live accounts are refused unless allow_live is set.
  static Config config(std::optional<std::string> account_id = std::nullopt,
                       bool allow_live = false) {
    Config c;
    c.broker.base_url = fake_->base_url();
    c.broker.username = "trader";
    c.broker.password = "secret";
    c.account.id = std::move(account_id);
    c.account.allow_live = allow_live;
    return c;
  }

  // Connects with stderr captured (connect narrates on it).
  static Result<BrokerSession> quiet_connect(const Config& c,
                                             const ConnectOptions& options = short_options()) {
    ::testing::internal::CaptureStderr();
    auto session = connect(c, options);
    // Keeps the captured narration in last_stderr_, so tests can search it after the call.
    last_stderr_ = ::testing::internal::GetCapturedStderr();
    return session;
  }

  // mark is a count from request_count(); only requests made after it are searched, filtered by
  // exact path.
  static std::vector<json> requests_to(const std::string& path, std::size_t mark) {
    std::vector<json> out;
    for (auto& r : fake_->requests_since(mark)) {
      if (r.at("path") == path) out.push_back(r);
    }
    return out;
  }

  // Client text messages the server received on the WebSocket.
  static std::vector<std::string> client_texts(std::size_t mark) {
    std::vector<std::string> out;
    for (auto& e : fake_->ws_events_since(mark)) {
      if (e.at("dir") == "rx" && e.at("kind") == "text") out.push_back(e.at("data"));
    }
    return out;
  }

  // The same once at least `count` have arrived (or 10 s passed): the server
  // reads a message in its own time, possibly after connect has returned.
  static std::vector<std::string> client_texts_when(std::size_t mark, std::size_t count) {
    // Re-reads every 20 ms for up to 10 s. With count 0 it returns after one read, and on time-out
    // it returns whatever arrived.
    auto texts = client_texts(mark);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         texts.size() < count && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
      texts = client_texts(mark);
    }
    return texts;
  }

  static FakePlatform* fake_;
  static std::string last_stderr_;
};
FakePlatform* DxConnect::fake_ = nullptr;
std::string DxConnect::last_stderr_;

DxTradeHandle& dx_handle(const BrokerSession& session) {
  // A dynamic_cast to a reference throws std::bad_cast if the handle is not a DxTradeHandle.
  return dynamic_cast<DxTradeHandle&>(*session.handle);
}

// One WebSocket carrying the Atmosphere opening and then the given envelopes.
std::string one_connection(const json& envelopes) {
  // Produces a scenario with one connection: a handshake step, then one envelope step for each
  // element. For example, one_connection([]) is {"connections":[{"steps":[{"handshake":{}}]}]}.
  json steps = json::array({{{"handshake", json::object()}}});
  for (const auto& e : envelopes) steps.push_back(json::object({{"envelope", e}}));
  return json({{"connections", {{{"steps", steps}}}}}).dump();
}

json accounts_envelope(const json& current) {
  // The given account is both the current account and the only available one.
  return {{"type", "ACCOUNTS"},
          {"body", {{"currentAccount", current}, {"availableAccounts", json::array({current})}}}};
}

}  // namespace

// A target equal to the platform's current account, configured or taken from
// the platform, is still switched to, over the one WebSocket.
TEST_F(DxConnect, TargetIsCurrentAccountSwitchSentOnOneWebSocket) {
  // Runs once with "1001" configured and once with no account, and both must switch to 1001.
  for (const std::optional<std::string>& configured :
       {std::optional<std::string>("1001"), std::optional<std::string>()}) {
    SCOPED_TRACE(configured.value_or("<none>"));
    // The fake names its current account by the code "D1001", while connect switches by the id
    // 1001.
    fake_->set_scenario(R"({"current_account": "D1001"})");
    const auto mark = fake_->request_count();

    auto session = quiet_connect(config(configured));
    ASSERT_TRUE(session.ok()) << session.error().to_string();

    const auto switches = requests_to("/api/accounts/switch", mark);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].at("query"), "accountId=1001");
    // A single opened connection shows that no second WebSocket followed the switch.
    EXPECT_EQ(fake_->state().at("connections_opened"), 1);
    EXPECT_NE(last_stderr_.find("[connect] Account switch: target=1001, current=Some(\"1001\"), "
                                "needs_new_ws=false\n"),
              std::string::npos)
        << last_stderr_;
    EXPECT_EQ(last_stderr_.find("New WS handshake"), std::string::npos);

    const AppState& state = session->state;
    EXPECT_EQ(state.connection_status, "Connected");
    EXPECT_EQ(state.current_account_id(), "1001");
    // These counts and the equity come from the fake's default demo data for D1001.
    EXPECT_EQ(state.accounts.size(), 2u);
    EXPECT_EQ(state.positions.size(), 2u);
    EXPECT_FALSE(state.orders.empty());
    ASSERT_TRUE(state.metrics.has_value());
    EXPECT_EQ(state.metrics->equity, 101234.5);
    EXPECT_EQ(state.short_locate_destinations.size(), 2u);
    EXPECT_EQ(dx_handle(*session).current_account(), "1001");
  }
}

// Another account: switch, second WebSocket, the new account's state; the
// short-locate lists of the first socket survive when the second brings none.
TEST_F(DxConnect, OtherAccountOpensSecondWebSocketAndKeepsShortLocates) {
  // The second connection's demo data leaves out both short-locate envelopes, so any locates at
  // the end can only come from the first socket.
  fake_->set_scenario(R"({"current_account": "D1001", "connections": [
      {"steps": [{"handshake": {}}, {"demo": {}}]},
      {"steps": [{"handshake": {}},
                 {"demo": {"omit": ["SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER"]}}]}]})");
  const auto mark = fake_->request_count();

  // allow_live is needed because D1002 is a live account; see the "paperMoney false" case in
  // LiveAccountGuard.
  auto session = quiet_connect(config("1002", /*allow_live=*/true));
  ASSERT_TRUE(session.ok()) << session.error().to_string();

  const auto switches = requests_to("/api/accounts/switch", mark);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].at("query"), "accountId=1002");
  const auto upgrades = requests_to("/client/connector", mark);
  ASSERT_EQ(upgrades.size(), 2u);
  // The second upgrade carries the cookie the switch answer set.
  const auto cookie = FakePlatform::header_values(upgrades[1], "Cookie");
  ASSERT_EQ(cookie.size(), 1u);
  EXPECT_NE(cookie[0].find("DXT-ACCOUNT=acct-cookie-9"), std::string::npos);
  EXPECT_EQ(fake_->state().at("connections_opened"), 2);

  const AppState& state = session->state;
  EXPECT_EQ(state.connection_status, "Connected");
  EXPECT_EQ(state.current_account_id(), "1002");
  ASSERT_TRUE(state.metrics.has_value());
  EXPECT_EQ(state.metrics->equity, 5000.0);
  EXPECT_TRUE(state.positions.empty());
  // These lists are the first socket's, carried over because the second brought none.
  EXPECT_EQ(state.short_locate_destinations, (std::vector<std::string>{"LOCATE-A", "LOCATE-B"}));
  EXPECT_EQ(state.short_locates.size(), 2u);
  EXPECT_EQ(dx_handle(*session).current_account(), "1002");

  // The narration shows the second handshake bringing nothing and the saved lists being restored.
  for (const char* line : {"needs_new_ws=true\n", "[connect] Saved 2 destinations and 2 locates",
                           "[connect] New WS handshake: 0 destinations, 0 requests\n",
                           "[connect] Final short locate: 2 destinations, 2 requests\n"}) {
    EXPECT_NE(last_stderr_.find(line), std::string::npos) << line << "\n" << last_stderr_;
  }
}

TEST_F(DxConnect, LiveAccountGuard) {
  // The account has no paperMoney field at all, which the guard reports as None.
  const json no_flag = {{"id", 1003}, {"accountCode", "D1003"}, {"currency", "USD"}};
  struct Case {
    const char* name;
    std::string scenario;
    bool allow_live;
    std::optional<std::string> error;  // absent: connect succeeds
  };
  const Case cases[] = {
      {"paper", R"({"current_account": "D1001"})", false, std::nullopt},
      {"paperMoney false", R"({"current_account": "D1002"})", false,
       "live account guard: account 1002 is not a paper account (paperMoney=Some(false)). "
       "Set allow_live = true to trade on live accounts."},
      {"paperMoney missing", one_connection(json::array({accounts_envelope(no_flag)})), false,
       "live account guard: account 1003 is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
      {"no current account", one_connection(json::array()), false,
       "live account guard: account unknown is not a paper account (paperMoney=None). "
       "Set allow_live = true to trade on live accounts."},
      {"live allowed", R"({"current_account": "D1002"})", true, std::nullopt},
  };
  // The success cases need only a good result; the others must fail with the exact guard message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_scenario(c.scenario);
    auto session = quiet_connect(config(std::nullopt, c.allow_live));
    if (!c.error) {
      EXPECT_TRUE(session.ok()) << session.error().to_string();
      continue;
    }
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().kind(), Error::Kind::LiveAccountGuard);
    EXPECT_EQ(session.error().to_string(), *c.error) << last_stderr_;
  }
}

// SAVE_USER_SETTINGS goes out over the WebSocket only when the user has no
// stock route; the handle's default route comes from the routing map, else
// from what was saved.
TEST_F(DxConnect, DefaultStockRouteSavedOnlyWithoutUserRoute) {
  // The account is paper and its scenario has no routing map, so the route must come from
  // elsewhere.
  const json paper = {{"id", 1001}, {"accountCode", "D1001"}, {"paperMoney", true}};
  struct Case {
    const char* name;
    std::string scenario;
    bool allow_live;
    std::optional<std::string> sent;  // the client's message, absent: none
    std::string route;
  };
  // sent holds the exact JSON the client must send. In the "user route present" case nothing is
  // sent, and the handle still takes ARCA from the routing map rather than the saved EDGX.
  const Case cases[] = {
      {"paper, routing map", R"({"current_account": "D1001"})", false,
       R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})",
       "SMART"},
      {"live, routing map", R"({"current_account": "D1002"})", true,
       R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1002 STOCK":"ARCA"}},"type":"SAVE_USER_SETTINGS"})",
       "ARCA"},
      {"no routing map", one_connection(json::array({accounts_envelope(paper)})), false,
       R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})",
       "SMART"},
      {"user route present",
       R"({"current_account": "D1002", "settings": {"DEFAULT_ORDER_ROUTE_1002 STOCK": "EDGX"}})",
       true, std::nullopt, "ARCA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_scenario(c.scenario);
    // Both marks are taken before connect, so only this case's traffic is counted.
    const auto ws_mark = fake_->ws_event_count();
    const auto mark = fake_->request_count();
    auto session = quiet_connect(config(std::nullopt, c.allow_live));
    ASSERT_TRUE(session.ok()) << session.error().to_string();

    // Waits for the one expected message. When none is expected it reads once, which could miss a
    // late message.
    const auto texts = client_texts_when(ws_mark, c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_EQ(texts, std::vector<std::string>{*c.sent});
    } else {
      EXPECT_TRUE(texts.empty()) << texts.front();
    }
    // The WebSocket path must not also fall back to the REST settings call.
    EXPECT_TRUE(requests_to("/api/users/settings", mark).empty());  // no REST fallback
    EXPECT_EQ(dx_handle(*session).default_stock_route(), c.route);
  }
}

// A socket the platform already closed cannot carry SAVE_USER_SETTINGS: the
// setting goes over REST instead, and connect still succeeds.
TEST_F(DxConnect, DefaultStockRouteFallsBackToRestWhenSocketIsClosed) {
  const json paper = {{"id", 1001}, {"accountCode", "D1001"}, {"paperMoney", true}};
  // Parsed back into JSON so that a close step can follow the ACCOUNTS envelope, leaving the
  // socket closed before settings are saved.
  json scenario = json::parse(one_connection(json::array({accounts_envelope(paper)})));
  scenario["connections"][0]["steps"].push_back(
      json::object({{"close", {{"code", 1000}, {"reason", "bye"}}}}));
  fake_->set_scenario(scenario.dump());
  const auto mark = fake_->request_count();

  auto session = quiet_connect(config());
  ASSERT_TRUE(session.ok()) << session.error().to_string();
  EXPECT_EQ(dx_handle(*session).default_stock_route(), "SMART");

  // Exactly one PUT carries the setting, with JSON content type, the CSRF token and the session
  // cookie.
  const auto puts = requests_to("/api/users/settings", mark);
  ASSERT_EQ(puts.size(), 1u) << last_stderr_;
  EXPECT_EQ(puts[0].at("method"), "PUT");
  EXPECT_EQ(puts[0].at("body"), R"({"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}})");
  EXPECT_EQ(FakePlatform::header_values(puts[0], "Content-Type"),
            std::vector<std::string>{"application/json; charset=UTF-8"});
  EXPECT_EQ(FakePlatform::header_values(puts[0], "X-CSRF-Token"),
            std::vector<std::string>{"csrf-token-123"});
  // The adapter's own Cookie header comes last, after the HTTP client's store.
  const auto cookies = FakePlatform::header_values(puts[0], "Cookie");
  ASSERT_FALSE(cookies.empty());
  EXPECT_NE(cookies.back().find("DXT-SESSION=sess-abc-1"), std::string::npos) << cookies.back();
  // The fake's stored settings show that the REST write took effect.
  EXPECT_EQ(fake_->state().at("settings"), json({{"DEFAULT_ORDER_ROUTE_1001 STOCK", "SMART"}}));
}

TEST_F(DxConnect, KeyStoreFailuresBecomeConfigErrors) {
  using keyring::FailureKind;
  // Each case fails the username lookup with one failure kind. The last case lets the username
  // through and fails the password.
  struct Case {
    const char* name;
    std::optional<FailureKind> username_failure;  // absent: only the password fails
    std::string expected_prefix;
    std::string expected_suffix;
  };
  const Case cases[] = {
      {"no entry", FailureKind::NoEntry,
       "Failed to load credentials: boom \u2014 No credentials saved. Open Settings and enter "
       "your broker username/password.",
       ""},
      {"no store", FailureKind::NoStore,
       "Failed to load credentials: boom \u2014 No keyring backend available. Ensure "
       "gnome-keyring-daemon is running",
       "."},
      {"other", FailureKind::Other,
       "Failed to load credentials: boom \u2014 Check that your OS keyring service is running.",
       ""},
      {"password", std::nullopt, "Failed to load password from keyring: boom", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = config();
    // Without a configured username, connect must ask read_credential, so the key store path is
    // taken.
    cfg.broker.username.reset();
    cfg.broker.base_url = "http://127.0.0.1:9";  // never reached
    std::vector<std::string> asked;
    ConnectOptions options = short_options();
    options.read_credential =
        [&](const std::string& user) -> std::variant<std::string, keyring::KeyringError> {
      asked.push_back(user);
      if (user == "username" && c.username_failure) {
        return keyring::KeyringError{*c.username_failure, "boom"};
      }
      if (user == "password") return keyring::KeyringError{FailureKind::NoEntry, "boom"};
      return std::string("trader");
    };
    auto session = quiet_connect(cfg, options);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().kind(), Error::Kind::ConfigError);
    const std::string& text = session.error().payload();
    // rfind at position 0 equals 0 only when the text starts with the prefix.
    EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << text;
    // With no suffix given, the text must also end with the prefix. The "no store" case allows one
    // trailing "." after the prefix.
    EXPECT_TRUE(text.ends_with(c.expected_suffix.empty() ? c.expected_prefix : c.expected_suffix))
        << text;
    // A failed username lookup stops connect before the password is asked for.
    const std::vector<std::string> expected_asks =
        c.username_failure ? std::vector<std::string>{"username"}
                           : std::vector<std::string>{"username", "password"};
    EXPECT_EQ(asked, expected_asks);
  }
}

// Credentials from the key store reach the login; a refused login ends
// connect with LoginFailed before any WebSocket is opened.
TEST_F(DxConnect, KeyStoreCredentialsReachLoginAndRefusalIsLoginFailed) {
  fake_->set_scenario(R"({"current_account": "D1001"})");
  const auto mark = fake_->request_count();
  Config cfg = config();
  cfg.broker.username.reset();
  cfg.broker.password.reset();
  ConnectOptions options = short_options();
  // Both credentials come from the store. The fake refuses the username "fail", which drives the
  // LoginFailed path.
  options.read_credential = [](const std::string& user) {
    return std::variant<std::string, keyring::KeyringError>(user == "username" ? "fail" : "pw");
  };
  auto session = quiet_connect(cfg, options);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind(), Error::Kind::LoginFailed);
  // The message embeds the platform's reply as pretty-printed JSON.
  EXPECT_EQ(session.error().payload().rfind("Login failed: {\n  \"loginInfoTO\": {", 0), 0u)
      << session.error().payload();

  const auto logins = requests_to("/api/auth/login", mark);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].at("body"), R"({"password":"pw","username":"fail"})");
  // No request to the connector path means no WebSocket upgrade was attempted.
  EXPECT_TRUE(requests_to("/client/connector", mark).empty());
}

TEST_F(DxConnect, TrailingSlashesOfBaseUrlAreTrimmed) {
  fake_->set_scenario(R"({"current_account": "D1001"})");
  const auto mark = fake_->request_count();
  Config cfg = config();
  // Three trailing slashes must all be removed before any URL is built.
  cfg.broker.base_url = fake_->base_url() + "///";
  auto session = quiet_connect(cfg);
  ASSERT_TRUE(session.ok()) << session.error().to_string();
  EXPECT_EQ(dx_handle(*session).base_url(), fake_->base_url());

  const auto seen = fake_->requests_since(mark);
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) {
    const std::string raw = r.at("raw_path");
    // No request path may start with "//", which would show an untrimmed base URL.
    EXPECT_EQ(raw.rfind("//", 0), std::string::npos) << raw;
    for (const auto& referer : FakePlatform::header_values(r, "Referer")) {
      // Every Referer, where one is sent, is the trimmed base URL with one slash.
      EXPECT_EQ(referer, fake_->base_url() + "/") << raw;
    }
  }
  const auto logins = requests_to("/api/auth/login", mark);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(FakePlatform::header_values(logins[0], "Referer").size(), 1u);
}

TEST_F(DxConnect, HandleSwitchAccountUpdatesCurrentAccountAndSendsSwitch) {
  fake_->set_scenario(R"({"current_account": "D1001"})");
  auto session = quiet_connect(config("1001"));
  ASSERT_TRUE(session.ok()) << session.error().to_string();
  DxTradeHandle& handle = dx_handle(*session);
  ASSERT_EQ(handle.current_account(), "1001");

  const auto mark = fake_->request_count();
  ::testing::internal::CaptureStderr();
  // The switch narration is captured and discarded; only the result and the requests are checked.
  const Status switched = handle.switch_account("1002");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(switched.ok()) << switched.error().to_string();
  EXPECT_EQ(handle.current_account(), "1002");
  const auto switches = requests_to("/api/accounts/switch", mark);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].at("query"), "accountId=1002");
  EXPECT_EQ(FakePlatform::header_values(switches[0], "X-CSRF-Token"),
            std::vector<std::string>{"csrf-token-123"});
  // The fake's own state confirms that the switch reached it.
  EXPECT_EQ(fake_->state().at("current_account"), "D1002");
}

// The session's streamer forwards pushed messages as events, and the channel
// disconnects once the server closes the socket.
TEST_F(DxConnect, SessionStreamerForwardsEventsUntilServerCloses) {
  fake_->set_scenario(R"({"current_account": "D1001"})");
  auto session = quiet_connect(config());
  ASSERT_TRUE(session.ok()) << session.error().to_string();

  ::testing::internal::CaptureStderr();
  // start consumes the streamer moved out of the session, and yields the event channel and the
  // reader thread.
  auto started = std::move(*session->streamer).start();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  auto& [events, thread] = started.value();

  // One metrics push followed by a close: the event must arrive before the channel disconnects.
  fake_->push(R"({"steps": [{"envelope": {"type": "ACCOUNT_METRICS", "accountId": 1001,
                  "body": {"allMetrics": {"equity": 4242.5}}}},
                 {"close": {"code": 1000, "reason": "bye"}}]})");
  std::optional<double> equity;
  RecvStatus status = RecvStatus::Ok;
  // Receives in 500 ms slices for up to 10 s. An empty event means a slice timed out, and
  // Disconnected ends the loop.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    std::optional<BrokerEvent> event;
    status = events.recv_timeout(event, 500ms);
    if (status == RecvStatus::Disconnected) break;
    if (!event) continue;
    if (auto* m = std::get_if<event::AccountMetricsUpdated>(&*event)) equity = m->metrics.equity;
  }
  // Joining is possible only because the server's close ended the reader thread.
  thread.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(equity, 4242.5);
  EXPECT_EQ(status, RecvStatus::Disconnected);
}

// With a short read time-out an idle socket yields StreamIdle events.
TEST_F(DxConnect, StreamerReportsIdleWithShortReadTimeout) {
  fake_->set_scenario(R"({"current_account": "D1001"})");
  ::testing::internal::CaptureStderr();
  auto opened = handshake(fake_->base_url(), "", std::nullopt, short_options().drain);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  // The 100 ms read time-out is what makes an idle socket produce StreamIdle events.
  DxTradeStreamer streamer(std::move(opened->socket), std::nullopt, {}, 100ms);
  auto started = std::move(streamer).start();
  ASSERT_TRUE(started.ok()) << started.error().to_string();
  auto& [events, thread] = started.value();

  int idle = 0;
  // Stops after two idle events, after 20 receives, or when the channel returns a status other
  // than Ok.
  for (int i = 0; i < 20 && idle < 2; ++i) {
    std::optional<BrokerEvent> event;
    if (events.recv_timeout(event, 1s) != RecvStatus::Ok) break;
    if (std::holds_alternative<event::StreamIdle>(*event)) ++idle;
  }
  // The close ends the reader thread, so that join returns.
  fake_->push(R"({"steps": [{"close": {"code": 1000, "reason": "bye"}}]})");
  thread.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(idle, 2);
}
