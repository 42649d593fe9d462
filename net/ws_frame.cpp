/*
 * Encodes client frames, always masked, and decodes server frames from a byte stream. FrameDecoder
 * keeps an append-only buffer and a consumed offset. feed adds bytes, and next parses one header
 * at a time. When a header arrives before its whole payload, next parks the partial frame as the
 * open frame. Later feed calls then copy payload bytes straight into it, and the next call to next
 * returns it once nothing is missing. next returns an empty optional when it needs more bytes, and
 * an error on a protocol or size fault.
 */
#include "lodestar/net/ws_frame.hpp"

#include <algorithm>
#include <string>

namespace lodestar::net {

namespace {

// Accepts 0x0 to 0x2 (continuation, text, binary) and 0x8 to 0xA (close, ping, pong); 0x3 to 0x7
// and 0xB to 0xF are reserved.
bool known_opcode(std::uint8_t op) {
  return op <= 0x2 || (op >= 0x8 && op <= 0xA);
}

}  // namespace

// XORs each byte with the key byte at its absolute position modulo 4. The offset lets a payload
// masked in pieces continue the key: with offset 2, data[0] uses mask[2] and data[2] uses mask[0].
void apply_mask(char* data, std::size_t size, const MaskKey& mask, std::size_t offset) {
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ mask[(i + offset) % 4]);
  }
}

std::string encode_frame(Opcode opcode, bool fin, std::string_view payload, const MaskKey& mask) {
  std::string out;
  // Fourteen bytes is the largest possible header: 2 fixed, 8 extended length and 4 mask key.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t len = payload.size();
  // A length up to 125 fits the 7-bit field. 126 to 65535 use the marker 126 plus 2 big-endian
  // bytes, and anything larger uses 127 plus 8 bytes. For example, 300 gives 0xFE, 0x01, 0x2C. The
  // 0x80 bit flags the frame as masked.
  if (len <= 125) {
    out.push_back(static_cast<char>(0x80 | len));
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((len >> 8) & 0xFF));
    out.push_back(static_cast<char>(len & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((len >> shift) & 0xFF));
    }
  }
  for (std::uint8_t b : mask) out.push_back(static_cast<char>(b));
  const std::size_t start = out.size();
  out.append(payload);
  // Only the payload is XORed; the four key bytes just before it stay plain.
  apply_mask(out.data() + start, payload.size(), mask);
  return out;
}

void FrameDecoder::feed(std::string_view bytes) {
  // Once a frame's header has been parsed, its remaining payload bytes go straight into that frame
  // and skip the buffer. Only the bytes beyond what it lacks are buffered, as the start of the
  // next frame.
  if (open_active_ && open_missing_ > 0) {
    const std::size_t take = std::min(open_missing_, bytes.size());
    open_.payload.append(bytes.data(), take);
    open_missing_ -= take;
    bytes.remove_prefix(take);
  }
  buffer_.append(bytes);
}

void FrameDecoder::compact() {
  // Compact once the consumed prefix dominates, so long streams stay small.
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 65536 && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
}

WsResult<std::optional<Frame>> FrameDecoder::next() {
  using R = WsResult<std::optional<Frame>>;
  // A parked frame is handed out only after feed has supplied all of its missing bytes.
  if (open_active_) {
    if (open_missing_ > 0) return R(std::optional<Frame>{});
    open_active_ = false;
    return R(std::optional<Frame>(std::move(open_)));
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data()) + consumed_;
  const std::size_t avail = buffer_.size() - consumed_;
  // Two bytes is the smallest possible header; an empty optional asks the caller to feed more.
  if (avail < 2) return R(std::optional<Frame>{});

  const bool fin = (p[0] & 0x80) != 0;
  const std::uint8_t rsv = p[0] & 0x70;
  const std::uint8_t op = p[0] & 0x0F;
  const bool masked = (p[1] & 0x80) != 0;
  std::uint64_t len = p[1] & 0x7F;

  // No extension is negotiated, so any reserved bit is a fault.
  if (rsv != 0) return WsError::make(WsError::Kind::Protocol, "Reserved bits are non-zero");
  if (!known_opcode(op)) {
    return WsError::make(WsError::Kind::Protocol, "Unknown opcode " + std::to_string(op));
  }
  const auto opcode = static_cast<Opcode>(op);
  if (is_control(opcode)) {
    if (!fin) return WsError::make(WsError::Kind::Protocol, "Fragmented control frame");
    if (len > 125) return WsError::make(WsError::Kind::Protocol, "Control frame too big");
  }
  // A server must never mask (RFC 6455 5.1).
  if (masked) return WsError::make(WsError::Kind::Protocol, "Received a masked frame from server");

  std::size_t header = 2;
  if (len == 126) {
    // The 16-bit extended length needs bytes 2 and 3; nothing is consumed until they arrive.
    if (avail < 4) return R(std::optional<Frame>{});
    len = (std::uint64_t{p[2]} << 8) | p[3];
    header = 4;
  } else if (len == 127) {
    if (avail < 10) return R(std::optional<Frame>{});
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
    // A 64-bit length with its top bit set is rejected.
    if (len >> 63) {
      return WsError::make(WsError::Kind::Protocol,
                           "Frame length has the most significant bit set");
    }
    header = 10;
  }
  if (len > max_payload_) {
    return WsError::make(WsError::Kind::Capacity, "Message too long: " + std::to_string(len) +
                                                      " > " + std::to_string(max_payload_));
  }

  const auto size = static_cast<std::size_t>(len);
  // Takes whatever part of the payload has already arrived. For example, a 1000-byte frame with
  // 400 bytes buffered is parked with 600 missing.
  const std::size_t present = std::min(size, avail - header);
  Frame frame;
  frame.fin = fin;
  frame.opcode = opcode;
  frame.payload.reserve(size + kPayloadSlack);
  frame.payload.assign(buffer_, consumed_ + header, present);
  consumed_ += header + present;
  compact();
  // The header and the partial payload are already consumed, so the rest of this payload arrives
  // only through feed.
  if (present < size) {
    open_ = std::move(frame);
    open_missing_ = size - present;
    open_active_ = true;
    return R(std::optional<Frame>{});
  }
  return R(std::optional<Frame>(std::move(frame)));
}

}  // namespace lodestar::net
