// The number and text rules of incoming fields, inline for the decoder's
// hot path; wire.cpp exposes them as parse_int / parse_double.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace lodestar::tws::field_text {

// "" is 0; anything but an optional '-' and digits is not a number.
inline std::optional<std::int64_t> to_int(std::string_view text) {
  if (text.empty()) return 0;
  // Short decimals (nearly all of them) without the library call.
  if (text.size() <= 18) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(text[i]) - '0';
      if (d > 9) return std::nullopt;
      v = v * 10 + static_cast<std::int64_t>(d);
    }
    return text[0] == '-' ? -v : v;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// "" is 0.0; Java's forms ("1.0E-4", "Infinity"); out of range is not a number.
inline std::optional<double> to_double(std::string_view text) {
  if (text.empty()) return 0.0;
  // Plain decimals of at most 15 digits ("196.77", "-0.5", "100"): the digits
  // and the power of ten are exact doubles, so one division is correctly
  // rounded, the same value the full parser gives.
  if (text.size() <= 17) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = text[0] == '-' ? 1 : 0;
    std::int64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point; -1: no point yet
    bool plain = i < text.size();
    for (; i < text.size() && plain; ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        digits = digits * 10 + (c - '0');
        ++count;
        if (fraction >= 0) ++fraction;
      } else if (c == '.' && fraction < 0) {
        fraction = 0;
      } else {
        plain = false;
      }
    }
    if (plain && count > 0 && count <= 15) {
      double v = static_cast<double>(digits);
      if (fraction > 0) v /= kPow10[fraction];
      return text[0] == '-' ? -v : v;
    }
  }
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Quantity texts that mean "unset" before any parsing.
inline bool unset_decimal_text(std::string_view text) {
  return text.empty() || text == "2147483647" || text == "9223372036854775807";
}

inline bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace lodestar::tws::field_text
