// The platform WebSocket session and the stream thread against an
// independent server (aiohttp) playing scripted connector scenarios.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lodestar/dxtrade/stream.hpp"
#include "lodestar/dxtrade/ws_session.hpp"
#include "ws_server_process.hpp"

using namespace lodestar;
using namespace lodestar::dxtrade;
using lodestar::testing::WsServerProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the platform WebSocket handshake and the stream thread against a scripted server process,
// checking results, the recorded upgrade requests and the captured stderr log. One plain server is
// shared by the whole DxWs suite, and the TLS test starts its own. Each scenario is chosen by the
// URL's first path segment. The server appends each upgrade request it sees to a record file that
// upgrades() reads back. Log checks chain find_from and find_aged_from so that several lines must
// appear in order.
const char* kTrackingId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Re-reads the whole record file on each call, one JSON object per line. The suite's server keeps
// earlier tests' upgrades, so callers take back() for the latest one.
std::vector<nlohmann::json> upgrades(const WsServerProcess& server) {
  std::vector<nlohmann::json> out;
  std::ifstream in(server.record_file());
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Position of `needle` in `log`, npos when absent; searches from `from`.
std::size_t find_from(const std::string& log, const std::string& needle, std::size_t from) {
  // A npos start passes straight through, so a chain of searches fails only once, at its final
  // check.
  return from == std::string::npos ? std::string::npos : log.find(needle, from);
}

// The same for a line whose session age (whole seconds since the stream
// started) varies with the machine's load: `needle` holds "session_age=AGE".
std::size_t find_aged_from(const std::string& log, const std::string& needle, std::size_t from) {
  // The needle must contain "AGE". Its text before and after is escaped and joined by "[0-9]+s".
  // For example, "session_age=AGE pong_sent=true" matches "session_age=12s pong_sent=true".
  if (from == std::string::npos) return std::string::npos;
  const auto age = needle.find("AGE");
  const auto escape = [](std::string text) {
    // Escapes regex metacharacters so literal text such as "[ws/diag]" or "(" matches itself.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  const std::regex pattern(escape(needle.substr(0, age)) + "[0-9]+s" +
                           escape(needle.substr(age + 3)));
  std::smatch m;
  auto begin = log.begin() + static_cast<std::ptrdiff_t>(from);
  if (!std::regex_search(begin, log.end(), m, pattern)) return std::string::npos;
  // m.position is relative to `begin`, so `from` is added back to give an offset into the whole
  // log.
  return from + static_cast<std::size_t>(m.position(0));
}

// The server is created in SetUpTestSuite and deleted in TearDownTestSuite, so every DxWs test
// talks to the same process and the same record file.
class DxWs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new WsServerProcess(false); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static WsServerProcess* server_;
};
WsServerProcess* DxWs::server_ = nullptr;

// The waits for the accounts are generous: a test ends as soon as they come.
const DrainDurations kShort{30000ms, 300ms, 15000ms};

// A connector socket without the handshake's drain, so the stream thread sees
// every scripted message.
WsSocket open_connector(const WsServerProcess& server, const std::string& scenario) {
  auto key = net::generate_websocket_key();
  // Sends the upgrade headers by hand, without Cookie or Origin, to the scenario's connector path
  // on the shared server.
  auto c = net::WsClient::connect(server.url("/" + scenario + "/client/connector"),
                                  {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                   {"Connection", "Upgrade"},
                                   {"Upgrade", "websocket"},
                                   {"Sec-WebSocket-Version", "13"},
                                   {"Sec-WebSocket-Key", key.value()}});
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  // On failure the EXPECT records the error and nullptr is returned, so the caller's
  // ASSERT_TRUE(socket) ends the test.
  return c.ok() ? std::move(c.value()) : nullptr;
}

}  // namespace

TEST_F(DxWs, UpgradeUrlAndHeadersInOrderThenCloseGivesEmptyConnectedState) {
  const std::string base = server_->http_base("/closed");
  ::testing::internal::CaptureStderr();
  auto r = handshake(base, "DXT=session-value-1; JSESSIONID=j2", std::nullopt, kShort);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().to_string();

  EXPECT_TRUE(r->state.connected);
  EXPECT_EQ(r->state.connection_status, "Connected");
  EXPECT_TRUE(r->state.accounts.empty());
  // With no tracking id given, the result's tracking id is empty after this scenario.
  EXPECT_EQ(r->tracking_id, "");

  const auto seen = upgrades(*server_);
  ASSERT_FALSE(seen.empty());
  const auto& up = seen.back();
  // An rfind at position 0 is a prefix test. With no tracking id given, the URL carries
  // "X-Atmosphere-tracking-id=0".
  EXPECT_EQ(up["path_qs"].get<std::string>().rfind(
                "/closed/client/connector?X-Atmosphere-tracking-id=0&", 0),
            0u);
  std::vector<std::string> names;
  for (const auto& h : up["headers"]) names.push_back(h[0]);
  // The header names must match exactly and in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                             "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(up["headers"][0][1], "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(up["headers"][1][1], "DXT=session-value-1; JSESSIONID=j2");
  // The Origin header is the HTTP base URL that was passed to handshake.
  EXPECT_EQ(up["headers"][2][1], base);

  // The wire log shows the exchange with cookie values masked, and no reuse line.
  EXPECT_NE(log.find("[wire/ws-handshake-tx] url=ws://127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("Cookie=\"DXT=***; JSESSIONID=***\""), std::string::npos) << log;
  // A distinctive value: short ones can turn up inside the random key.
  EXPECT_EQ(log.find("session-value-1"), std::string::npos) << "cookie value leaked: " << log;
  EXPECT_NE(log.find("[wire/ws-handshake] status=101 headers=["), std::string::npos) << log;
  EXPECT_EQ(log.find("reusing tracking-id"), std::string::npos);
}

TEST_F(DxWs, GivenTrackingIdGoesInTheUrlAndIsLogged) {
  ::testing::internal::CaptureStderr();
  auto r = handshake(server_->http_base("/closed"), "", std::string("abc-1"), kShort);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_NE(log.find("[ws/diag] handshake reusing tracking-id=abc-1"), std::string::npos);
  EXPECT_NE(upgrades(*server_).back()["path_qs"].get<std::string>().find(
                "X-Atmosphere-tracking-id=abc-1&"),
            std::string::npos);
}

TEST_F(DxWs, DrainEndsShortlyAfterAccountsAndKeepsTheTrackingId) {
  ::testing::internal::CaptureStderr();
  const auto start = Clock::now();
  auto r = handshake(server_->http_base("/accounts"), "c=1", std::nullopt, kShort);
  const auto took = Clock::now() - start;
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The lower bound is kShort's 300 ms second duration.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20000ms);  // ended by the accounts, not by the 30 s phase-1 limit
  EXPECT_EQ(r->tracking_id, kTrackingId);
  EXPECT_EQ(r->state.accounts.size(), 2u);
  EXPECT_EQ(r->state.connection_status, "Connected");
  // The ping was logged as received; the drain itself sends no pong line.
  EXPECT_NE(log.find("[wire/ws-rx] opcode=Ping len=8"), std::string::npos) << log;
  EXPECT_EQ(log.find("[wire/ws-tx] opcode=Pong"), std::string::npos) << log;
}

TEST_F(DxWs, SilentServerEndsTheDrainAtThePhaseOneLimit) {
  const auto start = Clock::now();
  // A 400 ms first duration, so silence ends the drain there instead of at the 15 s read time-out.
  auto r = handshake(server_->http_base("/silent"), "", std::nullopt, {400ms, 300ms, 15000ms});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 10000ms);  // not the 15 s read time-out
  EXPECT_TRUE(r->state.accounts.empty());
}

TEST_F(DxWs, RefusedUpgradeAndUnbuildableRequest) {
  // The server answers a path it does not serve with 404, which surfaces as a WebSocketError
  // carrying the HTTP status.
  auto refused = handshake(server_->http_base("/nowhere/deeper"), "", std::nullopt, kShort);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::WebSocketError);
  EXPECT_EQ(refused.error().payload(), "HTTP error: 404 Not Found");

  // A CR/LF inside the cookie makes request building fail before anything is sent.
  auto bad = handshake(server_->http_base("/closed"), "a=1\r\nX-Evil: 1", std::nullopt, kShort);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().payload(), "Failed to build WS request: invalid HTTP header value");
}

TEST_F(DxWs, StreamForwardsEventsAnswersPingAndEndsOnServerClose) {
  WsSocket socket = open_connector(*server_, "stream");
  ASSERT_TRUE(socket);
  // A short read time-out lets silence on the socket turn into StreamIdle events.
  set_read_timeout(*socket, 200ms);
  auto [tx, rx] = make_channel<BrokerEvent>();

  ::testing::internal::CaptureStderr();
  // The thread owns the socket and the sender. When it ends, the sender goes and recv_timeout
  // reports Disconnected, which ends the loop. A 5 s gap with no event fails the EXPECT instead.
  std::thread thread(run_stream, std::move(socket), std::move(tx), StreamTimings{});
  std::vector<BrokerEvent> events;
  for (;;) {
    std::optional<BrokerEvent> e;
    const auto status = rx.recv_timeout(e, 5s);
    if (status == RecvStatus::Ok) events.push_back(std::move(*e));
    if (status != RecvStatus::Ok) {
      EXPECT_EQ(status, RecvStatus::Disconnected);
      break;
    }
  }
  // Joining before GetCapturedStderr ensures the thread's last log lines are captured.
  thread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  std::size_t idle = 0, accounts = 0, orders = 0, positions = 0;
  for (const auto& e : events) {
    idle += std::holds_alternative<event::StreamIdle>(e);
    accounts += std::holds_alternative<event::AccountsUpdated>(e);
    orders += std::holds_alternative<event::OrdersSnapshot>(e);
    positions += std::holds_alternative<event::PositionsSnapshot>(e);
  }
  EXPECT_EQ(accounts, 1u);
  EXPECT_EQ(orders, 1u);
  EXPECT_EQ(positions, 1u);
  EXPECT_GE(idle, 1u);  // 600 ms of silence with a 200 ms read time-out

  EXPECT_NE(
      find_aged_from(log, "[ws/diag] WS_PING received ping#1 session_age=AGE pong_sent=true", 0),
      std::string::npos)
      << log;
  // The server echoes its receipt of our pong as a Text frame, which the log shows as received.
  EXPECT_NE(log.find("[wire/ws-rx] opcode=Text len=7 text=\"pong-ok\""), std::string::npos)
      << "the server did not get our pong: " << log;
  // The ending's lines, in order.
  std::size_t at =
      find_from(log, "[ws/diag] DISCONNECT_CAUSE=server_close_frame code=Normal reason=\"bye\"", 0);
  // Each search starts at the previous match, so these five lines must appear in this order.
  at = find_aged_from(log, "[ws/diag] DISCONNECT_SERVER_CLOSE session_age=AGE", at);
  at = find_from(log, "top_types=[Accounts=1,Orders=1,Positions=1]", at);
  at = find_aged_from(log, "[ws/diag] stream EXIT reason=server_close_frame session_age=AGE", at);
  at = find_from(log,
                 "[wire/ws-tx] opcode=Close len=0 local_initiated reason=stream_exit/"
                 "server_close_frame",
                 at);
  EXPECT_NE(at, std::string::npos) << log;
}

TEST_F(DxWs, DroppedReceiverEndsTheStreamAtTheNextTimeOut) {
  WsSocket socket = open_connector(*server_, "silent");
  ASSERT_TRUE(socket);
  set_read_timeout(*socket, 100ms);
  // The receiver is dropped at once, so the first send after a read time-out finds the channel
  // closed.
  auto [tx, rx] = make_channel<BrokerEvent>();
  { auto gone = std::move(rx); }

  ::testing::internal::CaptureStderr();
  // Runs on the test thread with default timings and returns once the closed channel is noticed.
  run_stream(std::move(socket), std::move(tx));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t at =
      find_aged_from(log, "[ws/diag] CHANNEL_DISCONNECTED_ON_TIMEOUT session_age=AGE", 0);
  at = find_from(log,
                 "[wire/ws-tx] opcode=Close len=0 local_initiated "
                 "reason=channel_disconnected_on_timeout",
                 at);
  EXPECT_NE(at, std::string::npos) << log;
  // This exit path logs its own cause and no "stream EXIT" line.
  EXPECT_EQ(log.find("stream EXIT"), std::string::npos) << log;
}

TEST(DxWsTls, HandshakeOverTlsWithTheTestCa) {
  WsServerProcess server(true);
  // SSL_CERT_FILE is process-wide, so it points at the test CA only around this handshake and is
  // removed afterwards.
  setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  auto r = handshake(server.http_base("/accounts"), "", std::nullopt, {30000ms, 200ms, 15000ms});
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->state.accounts.size(), 2u);
  // Over TLS the Origin header is the https base URL.
  EXPECT_EQ(upgrades(server).back()["headers"][2][1], server.http_base("/accounts"));
}
