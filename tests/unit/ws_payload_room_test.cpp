// Received payloads are held once, with room after their end: the message
// decoder reads them in place only when that room is there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/net/ws_frame.hpp"
#include "lodestar/net/ws_message.hpp"

using namespace lodestar::net;

namespace {

// Builds an unmasked frame as a server sends it. The first byte is taken as given, and the length
// follows in one byte up to 125, else as 126 plus two big-endian bytes, else as 127 plus eight.
// E.g. 1000 bytes give 126, 0x03, 0xE8, and 300000 is over 0xFFFF so it takes the eight-byte form.
std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
  std::string out(1, static_cast<char>(first_byte));
  const std::uint64_t len = payload.size();
  if (len <= 125) {
    out.push_back(static_cast<char>(len));
  } else if (len <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
  } else {
    out.push_back(127);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>((len >> s) & 0xFF));
  }
  return out + std::string(payload);
}

std::string text_of(std::size_t n) {
  std::string s(n, 'x');
  // Every 97th byte becomes a letter (index 97 is 't', since 97 % 26 = 19), so a payload that the
  // decoder shifts or truncates no longer compares equal.
  for (std::size_t i = 0; i < n; i += 97) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The wire fed in chunks of `chunk` bytes; every message read as it completes.
std::vector<Message> receive(const std::string& wire, std::size_t chunk) {
  // The limit of 1 << 24 bytes is far above every payload used here.
  MessageAssembler assembler(1 << 24);
  std::vector<Message> out;
  for (std::size_t at = 0; at < wire.size(); at += chunk) {
    assembler.feed(std::string_view(wire).substr(at, chunk));
    // Every complete message is drained after each chunk; an error fails the check and ends the
    // drain.
    for (;;) {
      auto m = assembler.next();
      EXPECT_TRUE(m.ok());
      if (!m || !m.value()) break;
      out.push_back(std::move(*m.value()));
    }
  }
  return out;
}

TEST(WsPayloadRoom, TextsKeepRoomAfterTheirEnd) {
  const std::string big = text_of(300000);
  const std::string small = text_of(40);
  struct Case {
    const char* name;
    std::string wire;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one frame", server_frame(0x81, big), big},
      {"small frame", server_frame(0x81, small), small},
      {"fragments", server_frame(0x01, big.substr(0, 1000)) + server_frame(0x80, big.substr(1000)),
       big},
      {"fragments with a ping between",
       server_frame(0x01, small.substr(0, 10)) + server_frame(0x89, "p") +
           server_frame(0x80, small.substr(10)),
       small},
  };
  for (const Case& c : cases) {
    // 1 << 20 feeds each wire whole, 16384 spreads the big payload over many reads, and 7 splits
    // even the headers.
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{16384}, std::size_t{7}}) {
      if (chunk == 7 && c.expected.size() > 1000) continue;  // slow, nothing new
      std::vector<Message> got = receive(c.wire, chunk);
      // Only the text message counts; the ping between fragments is dropped here.
      std::erase_if(got, [](const Message& m) { return m.kind != Message::Kind::Text; });
      ASSERT_EQ(got.size(), 1u) << c.name << " chunk " << chunk;
      EXPECT_EQ(got[0].data, c.expected) << c.name << " chunk " << chunk;
      // The capacity check is the point of the test: the payload is stored with at least
      // kPayloadSlack spare bytes after its end, however it arrived.
      EXPECT_GE(got[0].data.capacity(), got[0].data.size() + kPayloadSlack)
          << c.name << " chunk " << chunk;
    }
  }
}

// A frame split across reads is delivered once, complete, and what follows it
// in the same read is the next frame.
TEST(WsPayloadRoom, BytesAfterAnOpenPayloadStartTheNextFrame) {
  const std::string first = text_of(70000);
  const std::string wire = server_frame(0x82, first) + server_frame(0x81, "next");
  FrameDecoder decoder(1 << 20);
  // The first 100 bytes are the ten-byte header of the 70000-byte frame plus 90 payload bytes, so
  // no frame is complete yet.
  decoder.feed(std::string_view(wire).substr(0, 100));
  auto none = decoder.next();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  decoder.feed(std::string_view(wire).substr(100));
  auto one = decoder.next();
  ASSERT_TRUE(one.ok() && one.value());
  EXPECT_EQ(one.value()->opcode, Opcode::Binary);
  EXPECT_EQ(one.value()->payload, first);
  auto two = decoder.next();
  ASSERT_TRUE(two.ok() && two.value());
  EXPECT_EQ(two.value()->payload, "next");
  // Both frames are consumed and nothing is left buffered.
  EXPECT_EQ(decoder.buffered(), 0u);
}

}  // namespace
