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

// Incremental decoder of frames sent by a server. Feed whatever bytes arrived,
// then call next() until it yields nothing. Frames whose declared payload is
// larger than `max_payload` are refused from their header alone, before any
// of the payload is buffered.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t max_payload) : max_payload_(max_payload) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // A complete frame, nothing (more bytes needed), or a protocol/capacity
  // error. After an error the decoder must not be used again.
  WsResult<std::optional<Frame>> next();

  std::size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace lodestar::net
