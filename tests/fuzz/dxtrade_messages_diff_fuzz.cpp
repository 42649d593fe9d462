// libFuzzer target: one WebSocket text decoded by parse_atmosphere_frame
// (straight from the bytes, the DOM only for what that declines) and by the
// DOM decoder alone. Any difference in the decoded messages is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade_message_diff.hpp"
#include "lodestar/dxtrade/envelope_decoders.hpp"
#include "lodestar/dxtrade/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lodestar::dxtrade;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Exactly sized: the decoder must copy rather than read past the input.
  const AtmosphereFrame direct = parse_atmosphere_frame(text);
  const AtmosphereFrame reference = parse_atmosphere_frame_dom(text);
  if (!testing_support::same_frame(direct, reference)) {
    std::fprintf(stdout, "direct:    [%s]\nreference: [%s]\n",
                 testing_support::kinds(direct).c_str(), testing_support::kinds(reference).c_str());
    std::fflush(stdout);
    std::abort();
  }
  // Read in place, as a received WebSocket text is.
  std::string padded;
  padded.reserve(size + kDirectReadAhead);
  padded.assign(text);
  if (!testing_support::same_frame(parse_atmosphere_frame(padded, padded.capacity()), reference)) {
    std::fprintf(stdout, "in place differs from the reference\n");
    std::fflush(stdout);
    std::abort();
  }
  if (!testing_support::same_frame(parse_received_frame(std::move(padded)), reference)) {
    std::fprintf(stdout, "received text differs from the reference\n");
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
