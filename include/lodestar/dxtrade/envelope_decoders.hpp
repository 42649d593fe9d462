// The two decoders of one envelope text behind parse_atmosphere_frame.
//
// The direct decoder reads the message straight from the bytes: no JSON tree
// is built, records are filled as their fields are read. It declines anything
// unusual (a body that does not decode, an unknown type, a duplicate or escaped
// key, invalid JSON, extreme nesting); the DOM decoder, which owns every one of
// those rules, then decodes the part. Both give the same message for every
// input that the direct decoder accepts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {

// Bytes past the end of a text that the direct decoder reads when it may: a
// text whose buffer holds this many more readable bytes is decoded in place,
// any other is first copied.
inline constexpr std::size_t kDirectReadAhead = 64;

// One part (a whole envelope text). `readable` counts the bytes from
// part.data() that may be read (at least part.size()). Nullopt: declined.
std::optional<DxTradeMessage> decode_envelope_direct(std::string_view part, std::size_t readable);

// For a part of a text the caller gives up (parse_received_frame): a long
// list body is first checked whole, then read while the pages of the text
// behind the element being read are handed back to the system. `spent` is
// set once that began; should the part still fail (only allocation failure
// can make it), its text is no longer whole and the part must be dropped.
std::optional<DxTradeMessage> decode_envelope_direct_releasing(std::string_view part,
                                                               std::size_t readable, bool& spent);

// The same part through a JSON tree. Nullopt: the part is not an envelope
// (it is then dropped).
std::optional<DxTradeMessage> decode_envelope_dom(std::string_view part);

// parse_atmosphere_frame with every part through the DOM decoder: the reader
// the direct one is checked against.
AtmosphereFrame parse_atmosphere_frame_dom(std::string_view text);

}  // namespace lodestar::dxtrade
