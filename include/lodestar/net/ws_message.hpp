// WebSocket messages as the client delivers them, and the pure assembler that
// turns server frames into messages (continuations joined, control frames
// passed through even in the middle of a fragmented message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/base/utf8.hpp"
#include "lodestar/net/ws_error.hpp"
#include "lodestar/net/ws_frame.hpp"

namespace lodestar::net {

inline constexpr std::size_t kDefaultMaxMessageSize = 64 * 1024 * 1024;

struct CloseFrame {
  std::uint16_t code = 1000;
  std::string reason;
};

struct Message {
  enum class Kind { Text, Binary, Ping, Pong, Close };

  Kind kind = Kind::Text;
  std::string data;                 // text, binary, ping or pong payload
  std::optional<CloseFrame> close;  // Close only: absent when the frame had no payload

  static Message text(std::string s) { return {Kind::Text, std::move(s), {}}; }
  static Message binary(std::string s) { return {Kind::Binary, std::move(s), {}}; }
  static Message ping(std::string s) { return {Kind::Ping, std::move(s), {}}; }
  static Message pong(std::string s) { return {Kind::Pong, std::move(s), {}}; }
  static Message close_message(std::optional<CloseFrame> frame = std::nullopt) {
    return {Kind::Close, {}, std::move(frame)};
  }
};

// "Normal" (1000), "Away" (1001), ... "Reserved(1016)", "Library(4000)".
std::string close_code_name(std::uint16_t code);

// Strict UTF-8, as RFC 6455 asks of text messages and close reasons.
using base::is_valid_utf8;

// Decodes a Close frame's payload: empty -> no frame; otherwise a code the
// peer may send and a UTF-8 reason.
WsResult<std::optional<CloseFrame>> parse_close_payload(std::string_view payload);

// Close frame payload: the code big-endian, then the reason.
std::string encode_close_payload(const CloseFrame& frame);

class MessageAssembler {
 public:
  explicit MessageAssembler(std::size_t max_message_size = kDefaultMaxMessageSize)
      : max_(max_message_size), frames_(max_message_size) {}

  void feed(std::string_view bytes) { frames_.feed(bytes); }

  // The next complete message, nothing (more bytes needed) or an error.
  // After an error the assembler must not be used again.
  WsResult<std::optional<Message>> next();

 private:
  std::size_t max_;
  FrameDecoder frames_;
  std::optional<Opcode> partial_opcode_;  // set while a fragmented message is open
  std::string partial_;
};

}  // namespace lodestar::net
