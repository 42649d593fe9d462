// Frame encoder/decoder and message assembly, fed bytes in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/net/ws_frame.hpp"
#include "lodestar/net/ws_message.hpp"

using namespace lodestar::net;

namespace {

// A frame as a server sends it: never masked.
std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
  // The length uses the smallest form: up to 125 inline, then 126 with a 16-bit big-endian length,
  // then 127 with 64 bits. For example, 300 bytes gives 126, 0x01, 0x2C.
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

// The FIN bit of the first byte, OR-ed with an opcode to mark the last frame of a message.
constexpr std::uint8_t kFin = 0x80;

// Pulls messages until next() yields no message. An error is recorded by EXPECT_TRUE and ends the
// loop, so the result holds only the messages before it.
std::vector<Message> drain(MessageAssembler& a) {
  std::vector<Message> out;
  for (;;) {
    auto m = a.next();
    EXPECT_TRUE(m.ok()) << m.error().text;
    if (!m || !m.value()) return out;
    out.push_back(std::move(*m.value()));
  }
}

}  // namespace

TEST(WsEncode, MasksPayloadAndPicksLengthForm) {
  const MaskKey mask{0x11, 0x22, 0x33, 0x44};
  struct Case {
    std::size_t len;
    std::size_t header;  // bytes before the payload, mask included
    std::uint8_t len7;
  };
  // The header is 2 bytes plus the 4-byte mask, plus 2 bytes for the 16-bit form or 8 bytes for
  // the 64-bit form. So 125 fits inline in 6 bytes, 126 and 65535 need 8, and 65536 needs 14.
  for (const Case c : {Case{0, 6, 0}, Case{125, 6, 125}, Case{126, 8, 126}, Case{65535, 8, 126},
                       Case{65536, 14, 127}}) {
    SCOPED_TRACE(c.len);
    const std::string payload(c.len, 'a');
    const std::string wire = encode_frame(Opcode::Binary, true, payload, mask);
    ASSERT_EQ(wire.size(), c.header + c.len);
    // 0x82 is FIN with the binary opcode.
    EXPECT_EQ(static_cast<std::uint8_t>(wire[0]), 0x82);
    EXPECT_EQ(static_cast<std::uint8_t>(wire[1]), 0x80 | c.len7);  // mask bit always set
    if (c.len7 == 126) {
      EXPECT_EQ((static_cast<std::uint8_t>(wire[2]) << 8) | static_cast<std::uint8_t>(wire[3]),
                static_cast<int>(c.len));
    }
    std::string unmasked = wire.substr(c.header);
    apply_mask(unmasked.data(), unmasked.size(), mask);
    EXPECT_EQ(unmasked, payload);
  }
}

TEST(WsEncode, KnownMaskedHelloFromRfc) {
  // RFC 6455 5.7: a masked "Hello".
  const std::string wire = encode_frame(Opcode::Text, true, "Hello", {0x37, 0xfa, 0x21, 0x3d});
  EXPECT_EQ(wire, std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
}

TEST(WsDecode, LengthFormsRoundTripEvenWhenFedByteByByte) {
  for (std::size_t len : {0u, 125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(len);
    std::string payload(len, '\0');
    // The byte pattern i*7 changes from byte to byte, so a payload byte out of place or lost would
    // change the payload and fail the comparison.
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(i * 7);
    const std::string wire = server_frame(kFin | 0x2, payload);
    FrameDecoder d(1 << 20);
    std::optional<Frame> frame;
    for (std::size_t i = 0; i < wire.size(); ++i) {
      d.feed(std::string_view(&wire[i], 1));
      // next() must return no frame until the last byte arrives, and then exactly one frame.
      auto got = d.next();
      ASSERT_TRUE(got.ok());
      if (got.value()) {
        EXPECT_EQ(i, wire.size() - 1) << "frame complete before its last byte";
        frame = std::move(got.value());
      }
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, Opcode::Binary);
    EXPECT_EQ(frame->payload, payload);
    // No bytes may be left over once a whole frame has been taken out.
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(WsDecode, RejectsMalformedFrames) {
  struct Case {
    const char* name;
    std::string wire;
    WsError::Kind kind;
  };
  // Each case breaks one framing rule: a reserved opcode, a reserved header bit, a ping without
  // FIN, a control payload over 125, a mask from the server, or a 64-bit length with its top bit
  // set. Each must fail with a Protocol error as soon as its header is read.
  const std::vector<Case> cases = {
      {"opcode 3", server_frame(kFin | 0x3, ""), WsError::Kind::Protocol},
      {"opcode 0xB", server_frame(kFin | 0xB, ""), WsError::Kind::Protocol},
      {"reserved bit", server_frame(kFin | 0x40 | 0x1, "x"), WsError::Kind::Protocol},
      {"fragmented ping", server_frame(0x9, ""), WsError::Kind::Protocol},
      {"ping of 126 bytes", server_frame(kFin | 0x9, std::string(126, 'p')),
       WsError::Kind::Protocol},
      {"masked by server", std::string("\x81\x81\x01\x02\x03\x04\x41", 7), WsError::Kind::Protocol},
      {"64-bit length with top bit", std::string("\x82\x7f\x80\0\0\0\0\0\0\0", 10),
       WsError::Kind::Protocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder d(1 << 20);
    d.feed(c.wire);
    auto got = d.next();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
  }
}

TEST(WsDecode, OversizeFrameRefusedFromItsHeaderAlone) {
  FrameDecoder d(65535);
  // Only the header of a 64 KiB + 1 frame: refused without waiting for the body.
  d.feed(std::string("\x82\x7f\0\0\0\0\0\x01\0\x00", 10));
  auto got = d.next();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, WsError::Kind::Capacity);
  EXPECT_EQ(got.error().text, "Message too long: 65536 > 65535");

  FrameDecoder at_limit(65535);
  // A frame of exactly the limit is accepted, so the limit is inclusive.
  at_limit.feed(server_frame(kFin | 0x2, std::string(65535, 'x')));
  auto ok = at_limit.next();
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value());
}

TEST(WsAssemble, JoinsContinuationsAndPassesControlFramesThrough) {
  MessageAssembler a(1024);
  a.feed(server_frame(0x1, "Hel"));           // text, not final
  a.feed(server_frame(kFin | 0x9, "p1"));     // ping in the middle
  a.feed(server_frame(0x0, "lo, "));          // continuation
  a.feed(server_frame(kFin | 0xA, "p2"));     // pong in the middle
  a.feed(server_frame(kFin | 0x0, "world"));  // final continuation
  a.feed(server_frame(kFin | 0x2, std::string("\0\1", 2)));
  // Control frames come out as soon as they arrive, ahead of the text message they interrupt. The
  // text appears only when its final continuation is in, so the order is ping, pong, text, binary.
  const auto got = drain(a);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, Message::Kind::Ping);
  EXPECT_EQ(got[0].data, "p1");
  EXPECT_EQ(got[1].kind, Message::Kind::Pong);
  EXPECT_EQ(got[1].data, "p2");
  EXPECT_EQ(got[2].kind, Message::Kind::Text);
  EXPECT_EQ(got[2].data, "Hello, world");
  EXPECT_EQ(got[3].kind, Message::Kind::Binary);
  EXPECT_EQ(got[3].data, std::string("\0\1", 2));
}

TEST(WsAssemble, FragmentationFaults) {
  struct Case {
    const char* name;
    std::string wire;
    WsError::Kind kind;
  };
  // The limit is 1024 bytes. The 600 and 500 byte fragments each fit, but their 1100-byte total
  // fails. UTF-8 is checked on the joined message, so an incomplete sequence followed by "x" fails
  // only once the message is final.
  const std::vector<Case> cases = {
      {"continuation with nothing open", server_frame(kFin | 0x0, "x"), WsError::Kind::Protocol},
      {"new text inside a fragmented one", server_frame(0x1, "a") + server_frame(kFin | 0x1, "b"),
       WsError::Kind::Protocol},
      {"fragments over the limit",
       server_frame(0x2, std::string(600, 'a')) + server_frame(kFin, std::string(500, 'b')),
       WsError::Kind::Capacity},
      {"single frame over the limit", server_frame(kFin | 0x1, std::string(1025, 'a')),
       WsError::Kind::Capacity},
      {"text that is not UTF-8", server_frame(kFin | 0x1, "\xc3\x28"), WsError::Kind::Utf8},
      {"UTF-8 split over fragments is fine only when whole",
       server_frame(0x1, "\xe2\x82") + server_frame(kFin, "x"), WsError::Kind::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageAssembler a(1024);
    a.feed(c.wire);
    auto got = a.next();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
  }

  // A code point split across fragments is valid once joined.
  MessageAssembler a(1024);
  // The first fragment ends in the middle of a three-byte sequence, and the last byte arrives in
  // the next fragment, so the joined text is valid.
  a.feed(server_frame(0x1, "\xe2\x82") + server_frame(kFin, "\xac"));
  const auto got = drain(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "\xe2\x82\xac");
}

TEST(WsAssemble, ClosePayloads) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
    std::optional<std::uint16_t> code;
    std::string reason;
  };
  // An empty payload is a close with no code. A single byte cannot hold a code. 1005 and 999 are
  // refused as codes, and a reason that is not UTF-8 fails the frame.
  const std::vector<Case> cases = {
      {"empty", "", true, std::nullopt, ""},
      {"1000 bye", std::string("\x03\xe8", 2) + "bye", true, 1000, "bye"},
      {"4000 no reason", std::string("\x0f\xa0", 2), true, 4000, ""},
      {"one byte", std::string("\x03", 1), false, std::nullopt, ""},
      {"1005 is never sent", std::string("\x03\xed", 2), false, std::nullopt, ""},
      {"999", std::string("\x03\xe7", 2), false, std::nullopt, ""},
      {"reason not UTF-8", std::string("\x03\xe8\xff", 3), false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default constructor is used here because close payloads are far below any size limit.
    MessageAssembler a;
    a.feed(server_frame(kFin | 0x8, c.payload));
    auto got = a.next();
    ASSERT_EQ(got.ok(), c.ok);
    if (!c.ok) continue;
    ASSERT_TRUE(got.value());
    EXPECT_EQ(got.value()->kind, Message::Kind::Close);
    ASSERT_EQ(got.value()->close.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(got.value()->close->code, *c.code);
      EXPECT_EQ(got.value()->close->reason, c.reason);
    }
  }
  // The code is written as two big-endian bytes followed by the reason.
  EXPECT_EQ(encode_close_payload({1000, "bye"}), std::string("\x03\xe8", 2) + "bye");
}

TEST(WsCloseCode, SymbolicNames) {
  // Codes without their own name print as a range label with the number in parentheses, such as
  // Reserved(1016) or Bad(999).
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {1000, "Normal"},        {1001, "Away"},    {1002, "Protocol"},       {1006, "Abnormal"},
      {1009, "Size"},          {1011, "Error"},   {1016, "Reserved(1016)"}, {3001, "Iana(3001)"},
      {4000, "Library(4000)"}, {999, "Bad(999)"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(close_code_name(code), name) << code;
}

TEST(WsUtf8, Validation) {
  // The empty string counts as valid.
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  // Two-, three- and four-byte sequences pass together in one string.
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
}
