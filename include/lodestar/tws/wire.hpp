// The TWS wire format, without sockets: 4-byte big-endian length-prefixed
// frames whose payload is a run of NUL-terminated text fields, and the text
// rules for numbers, unset values and booleans. Pure functions and an
// incremental frame reader fed bytes, so all of it is testable in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/tws/error.hpp"

namespace lodestar::tws {

// The protocol's markers for "no value".
inline constexpr std::int64_t kUnsetInt = 2147483647;           // INT32_MAX
inline constexpr double kUnsetDouble = 1.7976931348623157e308;  // DBL_MAX
// Larger frames are a framing error (never allocated).
inline constexpr std::size_t kMaxMessageSize = 0xFFFFFF;

// ---- Incoming frames -------------------------------------------------------

// Collects bytes and hands out complete frame payloads. A length above the
// maximum is an error that poisons the reader (the stream cannot be
// resynchronised).
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_message_size = kMaxMessageSize) : max_(max_message_size) {}

  void feed(const char* data, std::size_t size);
  void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

  // The next complete payload (valid until the next call of feed or next),
  // nothing when more bytes are needed, or a Protocol error for an absurd
  // length.
  TwsResult<std::optional<std::string_view>> next();

  // Bytes received but not yet handed out (a partial frame).
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t max_;
  std::string poison_;  // set once a length was absurd
};

// Splits a payload into its fields. The piece after the last NUL (empty for
// a well-formed payload) is dropped.
std::vector<std::string_view> split_fields(std::string_view payload);

// Reads the fields of one payload in order. Every read fails with a
// Protocol error naming the field when the payload has ended or the text is
// not a number of the wanted kind.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view payload) : rest_(payload) {}

  bool at_end() const { return rest_.empty(); }
  std::size_t consumed() const { return consumed_; }  // fields read so far

  TwsResult<std::string_view> text(const char* name);
  TwsResult<std::string> string(const char* name);   // copies
  TwsResult<std::string> escaped(const char* name);  // copies, \uXXXX unescaped
  TwsStatus skip(const char* name, int count = 1);
  // Empty is 0.
  TwsResult<std::int64_t> int64(const char* name);
  TwsResult<int> int32(const char* name);  // range-checked
  // Empty is unset.
  TwsResult<std::optional<std::int64_t>> int_unset(const char* name);
  // Empty is 0.0; other values as written (DBL_MAX stays DBL_MAX).
  TwsResult<double> dbl(const char* name);
  // Empty and DBL_MAX are unset.
  TwsResult<std::optional<double>> dbl_unset(const char* name);
  // Decimal quantity: empty, 2147483647, 9223372036854775807 and DBL_MAX are unset.
  TwsResult<std::optional<double>> decimal(const char* name);
  // > 0 is true, empty is false.
  TwsResult<bool> boolean(const char* name);

 private:
  std::string_view rest_;
  std::size_t consumed_ = 0;
};

// Field text rules, exposed for tests and the benchmark.
std::optional<std::int64_t> parse_int(std::string_view text);  // "" -> 0; nullopt: not a number
std::optional<double> parse_double(std::string_view text);     // "" -> 0.0; Java forms, Infinity
// Replaces \uXXXX escapes (surrogate pairs combined) by UTF-8 and invalid
// UTF-8 by U+FFFD; any other backslash stays.
std::string unescape_text(std::string_view text);

// ---- Outgoing messages -----------------------------------------------------

// Builds one outgoing frame: the length prefix is written by finish().
class MessageBuilder {
 public:
  MessageBuilder();

  MessageBuilder& add(std::string_view text);  // printable ASCII only (checked in finish)
  MessageBuilder& add(const char* text) { return add(std::string_view(text)); }
  MessageBuilder& add(const std::string& text) { return add(std::string_view(text)); }
  MessageBuilder& add(int value);
  MessageBuilder& add(std::int64_t value);
  MessageBuilder& add(bool value);                   // "1" / "0"
  MessageBuilder& add(double value);                 // shortest round-trip, no exponent
  MessageBuilder& add(std::optional<double> value);  // unset: empty field
  MessageBuilder& add_decimal(double value);         // quantity text, no exponent
  MessageBuilder& add_empty(int count = 1);

  // The framed bytes, or Invalid when a text field holds a byte outside
  // printable ASCII (TAB, LF and CR pass) or the payload is too long.
  TwsResult<std::string> finish();

 private:
  std::string out_;
  std::string bad_field_;
};

// The client hello: "API\0", length, "v<min>..<max>".
std::string encode_hello(int min_version, int max_version);

// A double as plain decimal text: shortest round-trip, never an exponent
// ("250.5", "0", "0.01", "1e-07" -> "0.0000001"), "Infinity" / "-Infinity".
std::string format_double(double value);

}  // namespace lodestar::tws
