// libFuzzer target: one WebSocket text through frame splitting, body decoding
// and event translation. Nothing here may crash, leak or hit undefined
// behaviour, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "lodestar/dxtrade/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lodestar::dxtrade::AtmosphereFrame frame = lodestar::dxtrade::parse_atmosphere_frame(text);
  for (auto& message : frame.messages) {
    (void)lodestar::dxtrade::kind_name(message);
    auto events = lodestar::dxtrade::into_broker_events(std::move(message));
    (void)events;
  }
  return 0;
}
