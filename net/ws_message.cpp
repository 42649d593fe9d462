/*
 * Builds whole messages from decoded frames and handles close-frame payloads.
 * MessageAssembler::next pulls frames from its FrameDecoder in a loop. It returns control frames
 * at once, even between the fragments of a data message. Text and binary fragments accumulate in
 * partial_ until a frame with FIN set, and a text message must then be valid UTF-8. Close payloads
 * are parsed into a code and a reason, and encoded back in the same layout.
 */
#include "lodestar/net/ws_message.hpp"

#include <string>

namespace lodestar::net {

// Listed codes get fixed names, and the rest are named by range. For example, 2500 gives
// "Reserved(2500)", while 1004, 1014 and 999 give "Bad(...)".
std::string close_code_name(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "Normal";
    case 1001:
      return "Away";
    case 1002:
      return "Protocol";
    case 1003:
      return "Unsupported";
    case 1005:
      return "Status";
    case 1006:
      return "Abnormal";
    case 1007:
      return "Invalid";
    case 1008:
      return "Policy";
    case 1009:
      return "Size";
    case 1010:
      return "Extension";
    case 1011:
      return "Error";
    case 1012:
      return "Restart";
    case 1013:
      return "Again";
    case 1015:
      return "Tls";
    default:
      break;
  }
  const std::string n = std::to_string(code);
  if (code >= 1016 && code < 3000) return "Reserved(" + n + ")";
  if (code >= 3000 && code < 4000) return "Iana(" + n + ")";
  if (code >= 4000 && code < 5000) return "Library(" + n + ")";
  return "Bad(" + n + ")";
}

namespace {

// Codes a peer may put on the wire (RFC 6455 7.4).
bool sendable_close_code(std::uint16_t code) {
  // Accepts 3000 to 4999, and 1000 to 1014 except 1004, 1005 and 1006. So 1014 passes and 1015
  // fails.
  if (code >= 3000 && code <= 4999) return true;
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

WsResult<std::optional<CloseFrame>> parse_close_payload(std::string_view payload) {
  using R = WsResult<std::optional<CloseFrame>>;
  // An empty payload carries no code, which is allowed. A single byte cannot hold the two-byte
  // code.
  if (payload.empty()) return R(std::optional<CloseFrame>{});
  if (payload.size() == 1) {
    return WsError::make(WsError::Kind::Protocol, "Invalid close frame: one byte payload");
  }
  CloseFrame frame;
  // The first two bytes form the code, big-endian: 0x03 0xE8 gives 1000.
  frame.code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                          static_cast<unsigned char>(payload[1]));
  if (!sendable_close_code(frame.code)) {
    return WsError::make(WsError::Kind::Protocol,
                         "Invalid close code " + std::to_string(frame.code));
  }
  frame.reason.assign(payload.substr(2));
  if (!is_valid_utf8(frame.reason)) {
    return WsError::make(WsError::Kind::Utf8, "Close reason is not valid UTF-8");
  }
  return R(std::optional<CloseFrame>(std::move(frame)));
}

// Writes the two-byte big-endian code followed by the reason. Neither is validated here.
std::string encode_close_payload(const CloseFrame& frame) {
  std::string out;
  out.push_back(static_cast<char>(frame.code >> 8));
  out.push_back(static_cast<char>(frame.code & 0xFF));
  out.append(frame.reason);
  return out;
}

WsResult<std::optional<Message>> MessageAssembler::next() {
  using R = WsResult<std::optional<Message>>;
  for (;;) {
    // An empty optional from the decoder means more bytes are needed. partial_ and partial_opcode_
    // keep their state across calls.
    auto got = frames_.next();
    if (!got) return std::move(got).error();
    if (!got.value()) return R(std::optional<Message>{});
    Frame& frame = *got.value();

    switch (frame.opcode) {
      case Opcode::Ping:
        // Control frames go out directly without touching partial_, so a fragmented message can
        // continue after them.
        return R(Message::ping(std::move(frame.payload)));
      case Opcode::Pong:
        return R(Message::pong(std::move(frame.payload)));
      case Opcode::Close: {
        auto close = parse_close_payload(frame.payload);
        if (!close) return std::move(close).error();
        return R(Message::close_message(std::move(close.value())));
      }
      case Opcode::Text:
      case Opcode::Binary:
        // A new text or binary frame while a fragmented message is still open is refused.
        if (partial_opcode_) {
          return WsError::make(WsError::Kind::Protocol,
                               "Expected a continuation frame inside a fragmented message");
        }
        partial_opcode_ = frame.opcode;
        partial_ = std::move(frame.payload);
        break;
      case Opcode::Continuation:
        if (!partial_opcode_) {
          return WsError::make(WsError::Kind::Protocol,
                               "Continuation frame with nothing to continue");
        }
        // The size limit max_ is checked here on each appended continuation.
        if (partial_.size() + frame.payload.size() > max_) {
          return WsError::make(
              WsError::Kind::Capacity,
              "Message too long: " + std::to_string(partial_.size() + frame.payload.size()) +
                  " > " + std::to_string(max_));
        }
        partial_.append(frame.payload);
        break;
    }
    // A fragment without FIN loops back for further frames.
    if (!frame.fin) continue;

    // Both data paths set or require partial_opcode_, and control frames returned earlier, so it
    // always holds a value here.
    const Opcode kind = *partial_opcode_;
    partial_opcode_.reset();
    std::string data = std::move(partial_);
    partial_.clear();
    // Joined fragments keep the room a single frame's payload has.
    if (data.capacity() - data.size() < kPayloadSlack) data.reserve(data.size() + kPayloadSlack);
    if (kind == Opcode::Text) {
      // UTF-8 is checked on the joined message, because a code point may be split across
      // fragments.
      if (!is_valid_utf8(data)) {
        return WsError::make(WsError::Kind::Utf8, "Text message is not valid UTF-8");
      }
      return R(Message::text(std::move(data)));
    }
    return R(Message::binary(std::move(data)));
  }
}

}  // namespace lodestar::net
