// The WebSocket client against an independent server (aiohttp), plain and TLS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "lodestar/net/ws_client.hpp"
#include "ws_server_process.hpp"

using namespace lodestar::net;
using lodestar::testing::WsServerProcess;
using namespace std::chrono_literals;

namespace {

// Builds the header list in a fixed order: Host first, then the caller's extra headers, then the
// four handshake headers with a fresh key. The header-order test relies on exactly this sequence.
Headers upgrade_headers(const std::string& host_port, Headers extra = {}) {
  auto key = generate_websocket_key();
  Headers h = {{"Host", host_port}};
  h.insert(h.end(), extra.begin(), extra.end());
  h.insert(h.end(), {{"Connection", "Upgrade"},
                     {"Upgrade", "websocket"},
                     {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", key.value()}});
  return h;
}

// On failure this adds a non-fatal test failure with the error text and returns null, so each
// caller must ASSERT_TRUE on the pointer before using it.
std::unique_ptr<WsClient> open(const WsServerProcess& server, const std::string& path,
                               WsOptions options = {}) {
  auto c = WsClient::connect(
      server.url(path), upgrade_headers("127.0.0.1:" + std::to_string(server.port())), options);
  // The ternary reads c.error() only when the connect failed.
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
  return c.ok() ? std::move(c.value()) : nullptr;
}

// The next message that is not a time-out.
Message next(WsClient& c) {
  // Skips time-out errors so tests that set a short read time-out still wait for the next real
  // frame. Any other error is reported once and turned into a close message, so the caller's
  // checks fail instead of looping forever.
  for (;;) {
    auto m = c.read();
    if (m.ok()) return std::move(m.value());
    if (!m.error().is_timeout()) {
      ADD_FAILURE() << m.error().category() << ": " << m.error().text;
      return Message::close_message();
    }
  }
}

// One plain server process serves every test in the suite. SetUpTestSuite starts it once, and
// TearDownTestSuite deletes it, which stops the child and removes its temporary directory.
class WsPlain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new WsServerProcess(false); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static WsServerProcess* server_;
};
WsServerProcess* WsPlain::server_ = nullptr;

// Like WsPlain but with a TLS server, whose CA the client learns through SSL_CERT_FILE.
class WsTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new WsServerProcess(true); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    // Clears the variable so later suites in the same binary do not inherit the test CA.
    unsetenv("SSL_CERT_FILE");
  }
  // This is set before each test, not once per suite, because UntrustedCertificateIsRefused points
  // the variable at /dev/null and the tests after it need the real CA back.
  void SetUp() override { setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1); }
  static WsServerProcess* server_;
};
WsServerProcess* WsTls::server_ = nullptr;

}  // namespace

TEST_F(WsPlain, UpgradeCarriesTheCallersHeadersInOrder) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  // The query string holds an encoded slash and a second parameter, to check that the path and
  // query reach the server byte for byte.
  auto c = WsClient::connect(
      server_->url("/headers?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx"),
      upgrade_headers(host,
                      {{"Cookie", "a=1; b=2"}, {"Origin", "http://" + host}, {"X-Zed", "z"}}));
  ASSERT_TRUE(c.ok()) << c.error().text;
  // The headers endpoint replies with the upgrade it received as JSON: path_qs, plus headers as
  // [name, value] pairs in the order they arrived.
  const auto seen = nlohmann::json::parse(next(**c).data);
  EXPECT_EQ(seen["path_qs"], "/headers?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx");
  std::vector<std::string> names;
  for (const auto& h : seen["headers"]) names.push_back(h[0]);
  // Host, then the extra headers, then the handshake headers: exactly the order upgrade_headers
  // built.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Cookie", "Origin", "X-Zed", "Connection", "Upgrade",
                                      "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  // Index 1 is Cookie, whose value containing "; " must arrive as one header, not split.
  EXPECT_EQ(seen["headers"][1][1], "a=1; b=2");
  EXPECT_EQ((*c)->response().status, 101);
  EXPECT_TRUE(find_header((*c)->response().headers, "Sec-WebSocket-Accept"));
  // rfind with position 0 returning 0 is a starts-with check on the raw request text.
  EXPECT_EQ((*c)->request_text().rfind("GET /headers?X-Atmosphere-tracking-id=0", 0), 0u);
}

TEST_F(WsPlain, EchoesTextAndBinaryAcrossLengthForms) {
  auto c = open(*server_, "/echo");
  ASSERT_TRUE(c);
  // The lengths sit on both sides of the frame length encodings. Up to 125 fits the 7-bit field,
  // 126 through 65535 use the 16-bit extended length, and 65536 and above use the 64-bit one. Zero
  // checks an empty payload.
  for (std::size_t len : {0u, 125u, 126u, 65535u, 65536u, 300000u}) {
    SCOPED_TRACE(len);
    std::string payload(len, 'x');
    ASSERT_TRUE(c->send(Message::text(payload)).ok());
    auto m = next(*c);
    EXPECT_EQ(m.kind, Message::Kind::Text);
    EXPECT_EQ(m.data, payload);
  }
  // The explicit length of 10 keeps the leading NUL byte, where a C-string constructor would stop.
  const std::string bytes("\0\xff\x80 binary", 10);
  ASSERT_TRUE(c->send(Message::binary(bytes)).ok());
  auto m = next(*c);
  EXPECT_EQ(m.kind, Message::Kind::Binary);
  EXPECT_EQ(m.data, bytes);
}

TEST_F(WsPlain, FragmentedMessageWithPingInBetween) {
  auto c = open(*server_, "/fragmented");
  ASSERT_TRUE(c);
  // The server sends a ping between the fragments of one text message. The ping is delivered as
  // its own message first, then the fragments come back joined as a single text message.
  auto ping = next(*c);
  EXPECT_EQ(ping.kind, Message::Kind::Ping);
  EXPECT_EQ(ping.data, "p");
  auto text = next(*c);
  EXPECT_EQ(text.kind, Message::Kind::Text);
  EXPECT_EQ(text.data, "Hello");
}

TEST_F(WsPlain, ServerPingIsAnsweredAndClientPingReachesServer) {
  auto c = open(*server_, "/echo");
  ASSERT_TRUE(c);
  // Sending "ping-me" to /echo makes the server ping the client. The client's pong is then
  // reported back by the server as text.
  ASSERT_TRUE(c->send(Message::text("ping-me")).ok());
  auto ping = next(*c);
  ASSERT_EQ(ping.kind, Message::Kind::Ping);
  EXPECT_EQ(ping.data, "srv-ping");
  EXPECT_EQ(next(*c).data, "pong:srv-ping");  // the queued pong went out with this read

  // The server reports a client ping back as text naming its payload.
  ASSERT_TRUE(c->send(Message::ping("cli")).ok());
  EXPECT_EQ(next(*c).data, "got-ping:cli");
}

TEST_F(WsPlain, ServerCloseCodeAndReason) {
  auto c = open(*server_, "/close/1000");
  ASSERT_TRUE(c);
  auto m = next(*c);
  ASSERT_EQ(m.kind, Message::Kind::Close);
  ASSERT_TRUE(m.close);
  EXPECT_EQ(close_code_name(m.close->code), "Normal");
  EXPECT_EQ(m.close->reason, "bye");
  // Once a close frame has been read, further reads fail with ConnectionClosed instead of
  // returning another message.
  EXPECT_EQ(c->read().error().category(), "ConnectionClosed");

  // A second connection checks that a code with no name check is delivered as its plain number.
  auto away = open(*server_, "/close/4001");
  ASSERT_TRUE(away);
  auto m2 = next(*away);
  ASSERT_TRUE(m2.close);
  EXPECT_EQ(m2.close->code, 4001);
}

// The server's delay is far longer than the read time-out, so the first read
// times out however late this thread gets to it on a busy machine.
TEST_F(WsPlain, ReadTimeOutThenDataStillArrives) {
  auto c = open(*server_, "/delay/2500");
  ASSERT_TRUE(c);
  // The loop accepts any number of time-outs before the message arrives, and each one must carry
  // the time-out category and the text "timed out".
  c->set_read_timeout(200ms);
  int timeouts = 0;
  for (;;) {
    auto m = c->read();
    if (m.ok()) {
      EXPECT_EQ(m->data, "late");
      break;
    }
    ASSERT_TRUE(m.error().is_timeout()) << m.error().text;
    EXPECT_EQ(m.error().text, "timed out");
    ++timeouts;
  }
  // At least one time-out is required, which shows the time-out fired instead of the read blocking
  // until data came.
  EXPECT_GE(timeouts, 1);
  // After the time-outs, the same connection still sends and receives.
  ASSERT_TRUE(c->send(Message::text("after")).ok());
  EXPECT_EQ(next(*c).data, "after");
}

TEST_F(WsPlain, MessageOverTheLimitFailsCleanly) {
  // With 4096 as the first option, a 5000-byte message fails with Capacity, while one of exactly
  // 4096 bytes is delivered, so the limit includes its own value.
  auto c = open(*server_, "/big/5000", WsOptions{4096, true});
  ASSERT_TRUE(c);
  auto m = c->read();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().category(), "Capacity");
  // The over-limit read leaves the client closed, so the next read reports AlreadyClosed.
  EXPECT_EQ(c->read().error().category(), "AlreadyClosed");

  auto fits = open(*server_, "/big/4096", WsOptions{4096, true});
  ASSERT_TRUE(fits);
  EXPECT_EQ(next(*fits).data.size(), 4096u);
}

TEST_F(WsPlain, RefusedUpgradeAndUnreachablePort) {
  auto c = WsClient::connect(server_->url("/no-such-path"),
                             upgrade_headers("127.0.0.1:" + std::to_string(server_->port())));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, WsError::Kind::Http);
  // A refused upgrade comes back as an Http error carrying the status line.
  EXPECT_EQ(c.error().text, "HTTP error: 404 Not Found");

  // Port 1 on loopback has no listener here, so the connect fails at the socket layer with
  // ConnectionRefused.
  auto refused = WsClient::connect("ws://127.0.0.1:1/", upgrade_headers("127.0.0.1:1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().category(), "Io/ConnectionRefused");
}

TEST_F(WsTls, EchoOverTlsWithTheTestCa) {
  // Both an address and a host name are tried, so the test CA's certificate must verify under
  // each.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto c = WsClient::connect(
        server_->url("/echo", host),
        upgrade_headers(std::string(host) + ":" + std::to_string(server_->port())));
    ASSERT_TRUE(c.ok()) << c.error().text;
    // A 40000-byte message needs the 16-bit extended length and is larger than a single TLS
    // record.
    ASSERT_TRUE((*c)->send(Message::text(std::string(40000, 't'))).ok());
    EXPECT_EQ(next(**c).data.size(), 40000u);
  }
}

TEST_F(WsTls, ReadTimeOutKeepsTheTlsSessionUsable) {
  auto c = open(*server_, "/delay/2500");
  ASSERT_TRUE(c);
  c->set_read_timeout(150ms);
  // A read that times out over TLS must not break the session: the late message and a later echo
  // must both still arrive.
  auto first = c->read();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().is_timeout());
  EXPECT_EQ(next(*c).data, "late");
  ASSERT_TRUE(c->send(Message::text("after")).ok());
  EXPECT_EQ(next(*c).data, "after");
}

TEST_F(WsTls, UntrustedCertificateIsRefused) {
  // With /dev/null as the CA file the client has no trusted roots, so the handshake must fail
  // verification. SetUp restores the real CA for the next test.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  auto c = WsClient::connect(server_->url("/echo"),
                             upgrade_headers("127.0.0.1:" + std::to_string(server_->port())));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, WsError::Kind::Tls);
  EXPECT_NE(c.error().text.find("certificate verify failed"), std::string::npos) << c.error().text;
}
