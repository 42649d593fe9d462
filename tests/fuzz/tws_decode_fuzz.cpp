// libFuzzer target: bytes from a TWS socket through the frame reader (fed in
// input-chosen pieces, with a small size limit so the absurd-length path is
// reached) and the decoder of every message type the client understands;
// the same bytes also as one payload, as a handshake reply and as escaped
// text. Nothing here may crash, leak or hit undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"

using namespace lodestar::tws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As one payload.
  (void)decode_message(bytes);
  (void)decode_server_hello(bytes);
  (void)unescape_text(bytes);

  // As a stream: the first byte picks the read size.
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::uint8_t>(bytes[0]) % 64 + 1;
  FrameReader reader(1 << 16);
  for (std::size_t at = 1; at < size; at += piece) {
    reader.feed(bytes.substr(at, piece));
    for (;;) {
      auto frame = reader.next();
      if (!frame.ok() || !*frame) break;
      (void)decode_message(**frame);
    }
  }
  return 0;
}
