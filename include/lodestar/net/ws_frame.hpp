// RFC 6455 framing, pure: an encoder for client frames and an incremental
// decoder for server frames. No sockets here; bytes in, frames out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/net/ws_error.hpp"

namespace lodestar::net {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline bool is_control(Opcode op) {
  return (static_cast<std::uint8_t>(op) & 0x8) != 0;
}

struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::Text;
  std::string payload;  // unmasked
};

using MaskKey = std::array<std::uint8_t, 4>;

// A client frame: always masked with `mask` (RFC 6455 5.3).
std::string encode_frame(Opcode opcode, bool fin, std::string_view payload, const MaskKey& mask);

// XORs `data` in place with the mask, starting at mask position `offset`.
void apply_mask(char* data, std::size_t size, const MaskKey& mask, std::size_t offset = 0);

// Spare capacity left after every received payload, so a parser that reads
// ahead in wide blocks can work on a message in place instead of copying it.
inline constexpr std::size_t kPayloadSlack = 64;

// Incremental decoder of frames sent by a server. Feed whatever bytes arrived,
// then call next() until it yields nothing. Frames whose declared payload is
// larger than `max_payload` are refused from their header alone, before any
// of the payload is buffered. Once a header is read, the rest of its payload
// goes straight into the frame's own buffer (sized from the header, plus
// kPayloadSlack), so a large message is held once, never copied.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t max_payload) : max_payload_(max_payload) {}

  void feed(std::string_view bytes);

  // A complete frame, nothing (more bytes needed), or a protocol/capacity
  // error. After an error the decoder must not be used again.
  WsResult<std::optional<Frame>> next();

  std::size_t buffered() const {
    return buffer_.size() - consumed_ + (open_active_ ? open_.payload.size() : 0);
  }

 private:
  void compact();

  std::size_t max_payload_;
  std::string buffer_;  // headers and the bytes after an open payload
  std::size_t consumed_ = 0;
  bool open_active_ = false;  // a header was read, its payload is still arriving
  Frame open_;
  std::size_t open_missing_ = 0;
};

}  // namespace lodestar::net
