// The client's connection logic over a scripted in-memory stream: what it
// writes back (pongs, close echoes), time-outs, endings and failures.
#include <gtest/gtest.h>
#include <cstring>

#include <deque>
#include <string>
#include <vector>

#include "lodestar/net/ws_client.hpp"

using namespace lodestar::net;

namespace {

// Compared by content in read_some, so a chunk holding this exact text stands for one time-out
// rather than data.
const char* kTimeout = "<timeout>";

// Shared by reference between a test fixture and its stream, so the test can load input and
// inspect writes after the client owns the stream.
struct Script {
  std::deque<std::string> inbound;  // chunks to hand out; kTimeout for a time-out
  std::string written;
  int shutdowns = 0;
};

class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(Script& s) : s_(s) {}
  // Hands out at most size bytes from the front chunk and keeps the rest for the next call. A
  // 30-byte chunk read through a 16-byte buffer takes two calls. An empty queue returns 0, which
  // the client sees as end of stream. A kTimeout entry gives one time-out error and is consumed.
  WsResult<std::size_t> read_some(char* buffer, std::size_t size) override {
    if (s_.inbound.empty()) return std::size_t{0};
    std::string& chunk = s_.inbound.front();
    if (chunk == kTimeout) {
      s_.inbound.pop_front();
      return WsError::timed_out();
    }
    const std::size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) s_.inbound.pop_front();
    return n;
  }
  WsStatus write_all(std::string_view bytes) override {
    s_.written.append(bytes);
    return {};
  }
  void set_read_timeout(std::optional<std::chrono::milliseconds>) override {}
  void shutdown() override { ++s_.shutdowns; }

 private:
  Script& s_;
};

// Builds a frame with a one-byte length. With no mask bit set, the second byte is the payload
// length itself, so payloads must stay at 125 bytes or less. The first byte carries FIN and the
// opcode, as in 0x81 for a final text frame.
std::string server_frame(std::uint8_t first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  out.push_back(static_cast<char>(payload.size()));  // tests keep payloads short
  return out + std::string(payload);
}

struct ClientFrame {
  std::uint8_t first;
  std::string payload;
};

// Client frames must be masked; unmask them for inspection.
std::vector<ClientFrame> client_frames(const std::string& wire) {
  std::vector<ClientFrame> out;
  std::size_t i = 0;
  while (i < wire.size()) {
    const auto first = static_cast<std::uint8_t>(wire[i]);
    const auto second = static_cast<std::uint8_t>(wire[i + 1]);
    EXPECT_TRUE(second & 0x80) << "client frame not masked";
    std::size_t len = second & 0x7F;
    std::size_t pos = i + 2;
    if (len == 126) {
      len = (static_cast<std::uint8_t>(wire[pos]) << 8) | static_cast<std::uint8_t>(wire[pos + 1]);
      pos += 2;
    }
    MaskKey mask;
    for (int k = 0; k < 4; ++k) mask[k] = static_cast<std::uint8_t>(wire[pos + k]);
    pos += 4;
    std::string payload = wire.substr(pos, len);
    apply_mask(payload.data(), payload.size(), mask);
    out.push_back({first, payload});
    // Advances past this frame's payload, so the loop walks frames back to back until the written
    // bytes run out.
    i = pos + len;
  }
  return out;
}

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The upgrade response that connect_over accepts for the request carrying kKey.
const std::string kUpgrade =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

class WsClientTest : public ::testing::Test {
 protected:
  // Remembers how many bytes the HTTP request took, so sent() parses only frames written after the
  // upgrade. A failed connect returns nullptr, so tests stop at ASSERT_TRUE(c).
  std::unique_ptr<WsClient> open(WsOptions options = {}) {
    auto c = WsClient::connect_over(std::make_unique<ScriptedStream>(script), "/c",
                                    {{"Host", "h"}, {"Sec-WebSocket-Key", kKey}}, options);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    written_after_upgrade = script.written.size();
    return c.ok() ? std::move(c.value()) : nullptr;
  }
  std::vector<ClientFrame> sent() {
    return client_frames(script.written.substr(written_after_upgrade));
  }

  Script script;
  std::size_t written_after_upgrade = 0;
};

}  // namespace

TEST_F(WsClientTest, UpgradeThenFramesThatArrivedWithTheResponse) {
  // The response and the first frame arrive in one chunk. The client must keep the bytes after the
  // header end and return them as the first message.
  script.inbound = {kUpgrade + server_frame(0x81, "first")};
  auto c = open();
  ASSERT_TRUE(c);
  // The request lists exactly the given headers in the given order, with nothing added.
  EXPECT_EQ(c->request_text(),
            "GET /c HTTP/1.1\r\nHost: h\r\nSec-WebSocket-Key: " + kKey + "\r\n\r\n");
  EXPECT_EQ(c->response().status, 101);
  auto m = c->read();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->data, "first");
}

TEST_F(WsClientTest, UpgradeRefusals) {
  // With no Sec-WebSocket-Key the client fails with a Request error before writing anything to the
  // stream.
  auto no_key =
      WsClient::connect_over(std::make_unique<ScriptedStream>(script), "/", {{"Host", "h"}});
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().kind, WsError::Kind::Request);
  EXPECT_TRUE(script.written.empty());

  script.inbound = {"HTTP/1.1 403 Forbidden\r\n\r\n"};
  auto refused = WsClient::connect_over(std::make_unique<ScriptedStream>(script), "/",
                                        {{"Sec-WebSocket-Key", kKey}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "HTTP error: 403 Forbidden");

  // The response stops in the middle of its status line, and the stream then returns 0, which
  // becomes an unexpected end of stream.
  script.inbound = {"HTTP/1.1 101 Swi"};
  auto cut = WsClient::connect_over(std::make_unique<ScriptedStream>(script), "/",
                                    {{"Sec-WebSocket-Key", kKey}});
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().category(), "Io/UnexpectedEof");
}

TEST_F(WsClientTest, PingAnsweredOnceWhetherQueuedOrSentByCaller) {
  script.inbound = {kUpgrade, server_frame(0x89, "a"), server_frame(0x89, "b"),
                    server_frame(0x81, "x")};
  auto c = open();
  ASSERT_TRUE(c);
  // Ping "a": the queued pong goes out at the start of the next read.
  ASSERT_EQ(c->read()->kind, Message::Kind::Ping);
  EXPECT_TRUE(sent().empty());
  // Ping "b": the caller answers itself; its pong replaces the queued one.
  ASSERT_EQ(c->read()->data, "b");
  ASSERT_TRUE(c->send(Message::pong("b")).ok());
  ASSERT_EQ(c->read()->data, "x");
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  // 0x8A is a final pong frame. Each ping was answered once: the queued pong for "a", and the
  // caller's pong for "b" with no second automatic one.
  EXPECT_EQ(frames[0].first, 0x8A);
  EXPECT_EQ(frames[0].payload, "a");
  EXPECT_EQ(frames[1].first, 0x8A);
  EXPECT_EQ(frames[1].payload, "b");
}

TEST_F(WsClientTest, NoAutomaticPongWhenTurnedOff) {
  script.inbound = {kUpgrade, server_frame(0x89, "a"), server_frame(0x81, "x")};
  // The second option turns automatic pongs off. The ping is still returned to the caller, but
  // nothing is written.
  auto c = open(WsOptions{kDefaultMaxMessageSize, false});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->read().ok());
  ASSERT_TRUE(c->read().ok());
  EXPECT_TRUE(sent().empty());
}

TEST_F(WsClientTest, TimeOutInsideAFrameKeepsTheConnectionUsable) {
  const std::string frame = server_frame(0x81, "whole message");
  // The first time-out comes before any frame byte, and the next two come after only 5 bytes of
  // the frame. Each read must fail with a time-out while the partial frame stays buffered for the
  // next read.
  script.inbound = {kUpgrade, kTimeout, frame.substr(0, 5), kTimeout, kTimeout, frame.substr(5)};
  auto c = open();
  ASSERT_TRUE(c);
  for (int i = 0; i < 3; ++i) {
    auto m = c->read();
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.error().is_timeout());
    EXPECT_EQ(m.error().text, "timed out");
  }
  auto m = c->read();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->data, "whole message");
  EXPECT_TRUE(c->send(Message::text("still here")).ok());
}

TEST_F(WsClientTest, ServerCloseIsEchoedThenReportedAsClosed) {
  // The close payload holds the two-byte code 1000 (0x03 0xE8) followed by the reason "bye".
  script.inbound = {kUpgrade, server_frame(0x88, std::string("\x03\xe8", 2) + "bye")};
  auto c = open();
  ASSERT_TRUE(c);
  auto m = c->read();
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->kind, Message::Kind::Close);
  ASSERT_TRUE(m->close);
  EXPECT_EQ(m->close->code, 1000);
  EXPECT_EQ(m->close->reason, "bye");
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, 0x88);
  // The echo carries only the code; the reason is not sent back.
  EXPECT_EQ(frames[0].payload, std::string("\x03\xe8", 2));

  // After the Close message, the next read reports ConnectionClosed once, and any later read or
  // send reports AlreadyClosed.
  EXPECT_EQ(c->read().error().category(), "ConnectionClosed");
  EXPECT_EQ(c->read().error().category(), "AlreadyClosed");
  EXPECT_EQ(c->send(Message::text("late")).error().category(), "AlreadyClosed");
}

TEST_F(WsClientTest, LocalCloseSendsAnEmptyCloseFrame) {
  script.inbound = {kUpgrade};
  auto c = open();
  ASSERT_TRUE(c);
  c->close();
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, 0x88);
  EXPECT_EQ(frames[0].payload, "");
  // Closing also shuts the stream down, once.
  EXPECT_EQ(script.shutdowns, 1);
  EXPECT_EQ(c->send(Message::text("late")).error().category(), "AlreadyClosed");
  c->close();  // harmless twice
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(WsClientTest, OversizeMessageFailsTheConnectionWithCode1009) {
  script.inbound = {kUpgrade, server_frame(0x81, std::string(20, 'a'))};
  // The limit is 16 bytes and the text message holds 20, so the read fails with Capacity.
  auto c = open(WsOptions{16, true});
  ASSERT_TRUE(c);
  auto m = c->read();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().category(), "Capacity");
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, std::string("\x03\xf1", 2));  // 1009
  // Failing on size closes the connection, so later reads report AlreadyClosed instead of reading
  // further.
  EXPECT_EQ(c->read().error().category(), "AlreadyClosed");
}

TEST_F(WsClientTest, EndOfStreamWithoutCloseIsUnexpectedEof) {
  script.inbound = {kUpgrade, server_frame(0x81, "x")};
  auto c = open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->read().ok());
  // The stream ended without a close frame, so this is reported as an unexpected end of stream,
  // not as a normal close.
  EXPECT_EQ(c->read().error().category(), "Io/UnexpectedEof");
  EXPECT_EQ(c->read().error().category(), "AlreadyClosed");
}

TEST_F(WsClientTest, ControlPayloadOver125IsRefusedLocally) {
  script.inbound = {kUpgrade};
  auto c = open();
  ASSERT_TRUE(c);
  // 125 bytes is the largest control payload allowed. One byte more is refused before anything is
  // written, and the connection stays usable for the 125-byte ping.
  auto s = c->send(Message::ping(std::string(126, 'p')));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(c->send(Message::ping(std::string(125, 'p'))).ok());
}
