/*
 * Splits TWS traffic into messages and fields, and builds outgoing messages. Incoming bytes go
 * into FrameReader, which yields each big-endian length-prefixed payload as a view into its own
 * buffer. FieldCursor or split_fields then reads those payloads as NUL-terminated fields, turning
 * them into text, numbers or empty optionals, and reports Protocol errors that name the field.
 * MessageBuilder writes fields after a 4-byte length slot, which finish fills in once every field
 * has passed the printable-ASCII check. encode_hello builds the opening handshake that carries the
 * accepted version range.
 */
#include "lodestar/tws/wire.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "field_text.hpp"
#include "lodestar/base/utf8.hpp"

namespace lodestar::tws {

namespace {

TwsError protocol(std::string text) {
  return TwsError::make(TwsError::Kind::Protocol, std::move(text));
}

TwsError not_a_number(const char* name, std::string_view text) {
  // Long garbage is cut to 40 characters plus "..." so error text stays short.
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return protocol(std::string("field ") + name + " is not a number: \"" + shown + "\"");
}

std::uint32_t read_be32(const char* p) {
  // The bytes are read as unsigned so that bytes of 0x80 and above are not sign-extended; for
  // example, 00 00 01 02 gives 258.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

void write_be32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>((v >> 24) & 0xFF);
  p[1] = static_cast<char>((v >> 16) & 0xFF);
  p[2] = static_cast<char>((v >> 8) & 0xFF);
  p[3] = static_cast<char>(v & 0xFF);
}

// Only printable ASCII, tab, newline and carriage return pass; every other byte, including UTF-8
// lead bytes, marks the field as bad.
bool sendable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x20 && u <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// ---- Frames ------------------------------------------------------------------

void FrameReader::feed(const char* data, std::size_t size) {
  // Drop what was handed out before growing the buffer.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    // Views returned earlier by next() point into buffer_, so after any feed they no longer refer
    // to the data they once showed; payloads must be used before the next feed.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

TwsResult<std::optional<std::string_view>> FrameReader::next() {
  // Once an oversized length has been seen the stream can't be resynced, so every later call
  // repeats the same error.
  if (!poison_.empty()) return protocol(poison_);
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return std::optional<std::string_view>();
  const std::uint32_t length = read_be32(buffer_.data() + start_);
  if (length > max_) {
    poison_ =
        "bad message length " + std::to_string(length) + " (limit " + std::to_string(max_) + ")";
    return protocol(poison_);
  }
  // A short frame leaves start_ unchanged and returns an empty optional; for length 5, at least 9
  // bytes must have arrived.
  if (have - 4 < length) return std::optional<std::string_view>();
  std::string_view payload(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  return std::optional<std::string_view>(payload);
}

std::vector<std::string_view> split_fields(std::string_view payload) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nul = payload.find('\0', pos);
    // Only NUL-terminated fields are kept: "a\0\0b\0" gives {"a", "", "b"}, while the trailing "c"
    // in "a\0c" is dropped.
    if (nul == std::string_view::npos) break;
    fields.push_back(payload.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return fields;
}

// ---- Field text rules ----------------------------------------------------------

std::optional<std::int64_t> parse_int(std::string_view text) {
  return field_text::to_int(text);
}

std::optional<double> parse_double(std::string_view text) {
  return field_text::to_double(text);
}

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  };
  std::size_t i = 0;
  std::string raw;  // bytes before escapes are resolved, checked for UTF-8 at the end
  raw.reserve(text.size());
  while (i < text.size()) {
    const int unit = hex4(i);
    if (unit < 0) {
      raw.push_back(text[i]);
      ++i;
      continue;
    }
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    std::size_t used = 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        used = 12;
      } else {
        // An unpaired high surrogate uses only its own 6 characters, so any escape after it is
        // decoded separately.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    base::append_utf8(raw, cp);
    i += used;
  }
  return base::utf8_lossy(raw);
}

// ---- Cursor ----------------------------------------------------------------------

TwsResult<std::string_view> FieldCursor::text(const char* name) {
  // Each call takes one field up to the next NUL and counts it in consumed_; the view refers to
  // the same memory as rest_.
  const std::size_t nul = rest_.find('\0');
  if (nul == std::string_view::npos) {
    return protocol(std::string("missing field ") + name);
  }
  std::string_view field = rest_.substr(0, nul);
  rest_.remove_prefix(nul + 1);
  ++consumed_;
  return field;
}

TwsResult<std::string> FieldCursor::string(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  return base::utf8_lossy(*t);
}

TwsResult<std::string> FieldCursor::escaped(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  return unescape_text(*t);
}

TwsStatus FieldCursor::skip(const char* name, int count) {
  for (int i = 0; i < count; ++i) {
    auto t = text(name);
    if (!t) return std::move(t).error();
  }
  return {};
}

TwsResult<std::int64_t> FieldCursor::int64(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  auto v = parse_int(*t);
  if (!v) return not_a_number(name, *t);
  return *v;
}

TwsResult<int> FieldCursor::int32(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  auto v = parse_int(*t);
  // Values outside int range are reported with the same "not a number" error as text that doesn't
  // parse.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    return not_a_number(name, *t);
  }
  return static_cast<int>(*v);
}

TwsResult<std::optional<std::int64_t>> FieldCursor::int_unset(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  // An empty field means unset here, whereas int64 rejects it as not a number.
  if (t->empty()) return std::optional<std::int64_t>();
  auto v = parse_int(*t);
  if (!v) return not_a_number(name, *t);
  return std::optional<std::int64_t>(*v);
}

TwsResult<double> FieldCursor::dbl(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  auto v = parse_double(*t);
  if (!v) return not_a_number(name, *t);
  return *v;
}

TwsResult<std::optional<double>> FieldCursor::dbl_unset(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  if (t->empty()) return std::optional<double>();
  auto v = parse_double(*t);
  if (!v) return not_a_number(name, *t);
  // Values at or above kUnsetDouble are also treated as unset.
  if (*v >= kUnsetDouble) return std::optional<double>();
  return v;
}

TwsResult<std::optional<double>> FieldCursor::decimal(const char* name) {
  auto t = text(name);
  if (!t) return std::move(t).error();
  // field_text::unset_decimal_text is checked before parsing, so an unset decimal never reaches
  // parse_double.
  if (field_text::unset_decimal_text(*t)) return std::optional<double>();
  auto v = parse_double(*t);
  if (!v) return not_a_number(name, *t);
  if (*v >= kUnsetDouble) return std::optional<double>();
  return v;
}

TwsResult<bool> FieldCursor::boolean(const char* name) {
  auto v = int64(name);
  if (!v) return std::move(v).error();
  // Any positive number is true; zero and negative values are false.
  return *v > 0;
}

// ---- Outgoing ------------------------------------------------------------------------

std::string format_double(double value) {
  // NaN is sent as an empty field, which the other side reads as unset.
  if (std::isnan(value)) return "";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // also -0
  char buffer[400];
  // Fixed notation never uses an exponent, so 1.5e-7 comes out as "0.00000015", and values near
  // 1e308 need about 309 digits.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";  // cannot happen: the buffer holds any double
  return std::string(buffer, ptr);
}

MessageBuilder::MessageBuilder() {
  // These four bytes hold the length prefix, which finish fills in after all fields are added.
  out_.assign(4, '\0');
}

MessageBuilder& MessageBuilder::add(std::string_view text) {
  // Only the first bad field is kept. The text is still appended so that chained calls go on, and
  // finish reports the error.
  if (bad_field_.empty()) {
    for (char c : text) {
      if (!sendable(c)) {
        bad_field_ = std::string(text);
        break;
      }
    }
  }
  out_.append(text);
  out_.push_back('\0');
  return *this;
}

MessageBuilder& MessageBuilder::add(int value) {
  return add(std::to_string(value));
}
MessageBuilder& MessageBuilder::add(std::int64_t value) {
  return add(std::to_string(value));
}
MessageBuilder& MessageBuilder::add(bool value) {
  return add(value ? "1" : "0");
}
MessageBuilder& MessageBuilder::add(double value) {
  return add(format_double(value));
}
MessageBuilder& MessageBuilder::add(std::optional<double> value) {
  return value ? add(*value) : add_empty();
}
MessageBuilder& MessageBuilder::add_decimal(double value) {
  return add(format_double(value));
}
MessageBuilder& MessageBuilder::add_empty(int count) {
  // Each empty field is a bare NUL, which skips the sendable check.
  for (int i = 0; i < count; ++i) out_.push_back('\0');
  return *this;
}

TwsResult<std::string> MessageBuilder::finish() {
  if (!bad_field_.empty()) {
    return TwsError::make(TwsError::Kind::Invalid,
                          "text with characters TWS does not accept (printable ASCII only): \"" +
                              base::utf8_lossy(bad_field_) + "\"");
  }
  // The length excludes the 4-byte prefix itself.
  const std::size_t length = out_.size() - 4;
  if (length > kMaxMessageSize) {
    return TwsError::make(TwsError::Kind::Invalid, "message too long");
  }
  write_be32(out_.data(), static_cast<std::uint32_t>(length));
  // The buffer is moved out, so the builder is left moved-from and should not be used to build
  // another message.
  return std::move(out_);
}

std::string encode_hello(int min_version, int max_version) {
  // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for
  // "literal" + std::string.
  std::string versions = "v";
  versions += std::to_string(min_version);
  versions += "..";
  versions += std::to_string(max_version);
  // The handshake is the "API\0" marker, then a 4-byte length, then the version text; for example,
  // 100 and 187 give "v100..187", which is 9 bytes, so the length bytes are 00 00 00 09.
  std::string out("API\0", 4);
  out.resize(8);
  write_be32(out.data() + 4, static_cast<std::uint32_t>(versions.size()));
  out += versions;
  return out;
}

}  // namespace lodestar::tws
