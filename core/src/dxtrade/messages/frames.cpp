// Atmosphere frame splitting: one WebSocket text -> tracking id + messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/envelope_decoders.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

constexpr std::size_t kTrackingIdLength = 36;
// More digits than this cannot describe a payload that fits in memory.
constexpr std::size_t kMaxPrefixDigits = 18;
// Platform messages nest a handful of levels. Copying or printing a JSON value
// recurses once per level, so a hostile depth would exhaust the stack.
constexpr std::size_t kMaxNesting = 128;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_or_dash(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

bool looks_like_tracking_id(std::string_view s) {
  if (s.size() != kTrackingIdLength) return false;
  for (char c : s) {
    if (!is_hex_or_dash(c)) return false;
  }
  return true;
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An envelope is an object or an array; anything else cannot decode, so it is
// not worth handing to the JSON reader.
bool may_hold_envelope(std::string_view s) {
  for (char c : s) {
    if (is_json_space(c)) continue;
    return c == '{' || c == '[';
  }
  return false;
}

// True when no bracket outside a string opens deeper than kMaxNesting.
bool nesting_is_shallow(std::string_view s) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

struct Prefix {
  std::uint64_t length;       // in UTF-16 code units
  std::size_t payload_start;  // byte offset just past the "|"
};

// "digits|" at `pos`.
std::optional<Prefix> read_prefix(std::string_view text, std::size_t pos) {
  std::uint64_t length = 0;
  std::size_t i = pos;
  while (i < text.size() && is_digit(text[i])) {
    if (i - pos == kMaxPrefixDigits) return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == pos || i >= text.size() || text[i] != '|') return std::nullopt;
  return Prefix{length, i + 1};
}

// Byte offset reached after `units` UTF-16 code units from `pos`, counted the
// way the server counts them (a 4-byte UTF-8 sequence is a surrogate pair).
// Nullopt when the text ends first or the count would split a pair.
std::optional<std::size_t> advance_utf16(std::string_view text, std::size_t pos,
                                         std::uint64_t units) {
  if (units > text.size() - pos) return std::nullopt;  // every unit takes a byte or more
  std::size_t i = pos;
  std::uint64_t counted = 0;
  while (counted < units) {
    if (i >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[i]);
    counted += lead >= 0xF0 ? 2 : 1;
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  if (counted != units) return std::nullopt;
  return i;
}

// A framed payload must end where the text ends or where the next prefix starts.
bool at_boundary(std::string_view text, std::size_t pos) {
  return pos == text.size() || read_prefix(text, pos).has_value();
}

class FrameBuilder {
 public:
  // `readable`: bytes that may be read from text.data(); 0 sends every part
  // through the DOM decoder. `release`: the text is the builder's to consume.
  FrameBuilder(std::string_view text, std::size_t readable, bool release)
      : text_(text), readable_(readable), release_(release) {}

  AtmosphereFrame take() && { return std::move(frame_); }

  // One length-framed payload: an envelope as a whole (so a "|" inside its
  // strings is harmless), or else split like unframed text.
  void add_framed(std::string_view payload) {
    if (!add_envelope(payload)) add_split(payload);
  }

  // Unframed text: split at every "|", each part read on its own.
  void add_split(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t bar = text.find('|', start);
      if (bar == std::string_view::npos) bar = text.size();
      add_part(text.substr(start, bar - start));
      start = bar + 1;
    }
  }

 private:
  void add_part(std::string_view part) {
    if (part.empty() || all_digits(part)) return;  // gaps and length prefixes
    if (!frame_.tracking_id && looks_like_tracking_id(part)) {
      frame_.tracking_id = std::string(part);
      return;
    }
    add_envelope(part);  // undecodable parts are dropped silently
  }

  bool add_envelope(std::string_view part) {
    if (!may_hold_envelope(part)) return false;
    std::optional<DxTradeMessage> message;
    if (readable_ > 0) {
      const auto offset = static_cast<std::size_t>(part.data() - text_.data());
      bool spent = false;
      message = release_ ? decode_envelope_direct_releasing(part, readable_ - offset, spent)
                         : decode_envelope_direct(part, readable_ - offset);
      if (spent && !message) return true;  // the text is no longer whole: dropped
    }
    if (!message) message = decode_envelope_dom(part);
    if (!message) return false;
    frame_.messages.push_back(std::move(*message));
    return true;
  }

  std::string_view text_;
  std::size_t readable_;
  bool release_;
  AtmosphereFrame frame_;
};

AtmosphereFrame parse_frame(std::string_view text, std::size_t readable, bool release = false) {
  FrameBuilder builder(text, readable, release);
  try {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::optional<Prefix> prefix = read_prefix(text, pos);
      if (!prefix) break;
      const std::optional<std::size_t> end =
          advance_utf16(text, prefix->payload_start, prefix->length);
      if (!end || !at_boundary(text, *end)) break;
      builder.add_framed(text.substr(prefix->payload_start, *end - prefix->payload_start));
      pos = *end;
    }
    if (pos < text.size()) builder.add_split(text.substr(pos));
  } catch (const std::exception&) {
    // Only allocation can throw here; keep what was decoded so far.
  }
  return std::move(builder).take();
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  return parse_frame(text, text.size());
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text, std::size_t readable) {
  return parse_frame(text, std::max(readable, text.size()));
}

AtmosphereFrame parse_received_frame(std::string&& text) {
  std::string owned = std::move(text);
  return parse_frame(owned, owned.capacity(), true);
}

AtmosphereFrame parse_atmosphere_frame_dom(std::string_view text) {
  return parse_frame(text, 0);
}

std::optional<DxTradeMessage> decode_envelope_dom(std::string_view part) {
  if (!may_hold_envelope(part) || !nesting_is_shallow(part)) return std::nullopt;
  std::optional<Json> value = parse_json(part);
  if (!value) return std::nullopt;
  std::optional<WsEnvelope> envelope = WsEnvelope::from_json(std::move(*value));
  if (!envelope) return std::nullopt;
  return std::move(*envelope).into_message();
}

}  // namespace lodestar::dxtrade
