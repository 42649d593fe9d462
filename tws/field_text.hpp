// The number and text rules of incoming fields, inline for the decoder's
// hot path; wire.cpp exposes them as parse_int / parse_double.
//
// The readers answer through an out parameter: a returned std::optional
// <double> travels through memory and costs a stalled reload per field.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace lodestar::tws::field_text {

inline constexpr std::uint32_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The forms the short paths below leave to the library.
[[gnu::noinline]] inline bool read_int_long(std::string_view text, std::int64_t& out) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

[[gnu::noinline]] inline bool read_double_long(std::string_view text, double& out) {
  if (text == "Infinity") return out = std::numeric_limits<double>::infinity(), true;
  if (text == "-Infinity") return out = -std::numeric_limits<double>::infinity(), true;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

// "" is 0; anything but an optional '-' and digits is not a number.
inline bool read_int(std::string_view text, std::int64_t& out) {
  if (text.empty()) return out = 0, true;
  // Short decimals (nearly all of them) without the library call.
  if (text.size() <= 18) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(text[i]) - '0';
      if (d > 9) return false;
      v = v * 10 + static_cast<std::int64_t>(d);
    }
    out = text[0] == '-' ? -v : v;
    return true;
  }
  return read_int_long(text, out);
}

// "" is 0.0; Java's forms ("1.0E-4", "Infinity"); out of range is not a number.
inline bool read_double(std::string_view text, double& out) {
  if (text.empty()) return out = 0.0, true;
  // Plain decimals of at most 15 digits ("196.77", "-0.5", "100"): the digits
  // and the power of ten are exact doubles, so one division is correctly
  // rounded, the same value the full parser gives.
  if (text.size() <= 17) {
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
      out = text[0] == '-' ? -v : v;
      return true;
    }
  }
  return read_double_long(text, out);
}

inline std::optional<std::int64_t> to_int(std::string_view text) {
  std::int64_t v;
  if (!read_int(text, v)) return std::nullopt;
  return v;
}

inline std::optional<double> to_double(std::string_view text) {
  double v;
  if (!read_double(text, v)) return std::nullopt;
  return v;
}

// ---- Fields of at most seven bytes, read as one word ----------------------
//
// `word` holds the field's bytes first (little-endian load: byte 0 lowest),
// then its NUL and whatever follows; `n` is the field's length, 1..7. The
// answers are those of read_int / read_double on the same text: a false
// only means "not this way", and the caller then asks those.

inline constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;

// The low byte of every byte position below n (n 0..7).
inline std::uint64_t low_bytes(unsigned n) {
  return (std::uint64_t{1} << (8 * n)) - 1;
}

// Eight decimal digits, the first the most significant.
inline bool eight_digits(std::uint64_t w, std::uint32_t& out) {
  // Every byte within '0'..'9'.
  if ((((w + 0x4646464646464646ULL) | (w - kAsciiZeros)) & 0x8080808080808080ULL) != 0) {
    return false;
  }
  // Three multiplies: pairs, then fours, then the whole.
  w -= kAsciiZeros;
  w = (w * 10) + (w >> 8);
  constexpr std::uint64_t kMask = 0x000000FF000000FFULL;
  constexpr std::uint64_t kMul1 = 0x000F424000000064ULL;  // 100 + (1000000 << 32)
  constexpr std::uint64_t kMul2 = 0x0000271000000001ULL;  // 1 + (10000 << 32)
  w = (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
  out = static_cast<std::uint32_t>(w);
  return true;
}

// The n (1..7) low bytes of `word` as decimal digits, the first the most
// significant.
inline bool word_digits(std::uint64_t word, unsigned n, std::uint32_t& out) {
  // Align the digits to the top and fill the bytes below with '0'.
  return eight_digits((word << (8 * (8 - n))) | (kAsciiZeros >> (8 * n)), out);
}

inline bool word_int(std::uint64_t word, unsigned n, std::int64_t& out) {
  const bool negative = (word & 0xFF) == '-';
  if (negative) {
    word >>= 8;
    --n;
  }
  std::uint32_t v;
  if (n == 0 || !word_digits(word, n, v)) return false;
  out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

// 8..15 unsigned digits, read as the text's first and last eight bytes (no
// byte outside the text is read). Order, perm and contract ids.
inline bool long_digits(std::string_view text, std::int64_t& out) {
  const auto extra = static_cast<unsigned>(text.size() - 8);  // 0..7
  std::uint64_t first;
  std::uint64_t last;
  std::memcpy(&first, text.data(), 8);
  std::memcpy(&last, text.data() + text.size() - 8, 8);
  std::uint32_t high;
  if (!eight_digits(first, high)) return false;
  if (extra == 0) return out = high, true;
  std::uint32_t low;
  if (!word_digits(last >> (8 * (8 - extra)), extra, low)) return false;
  out = static_cast<std::int64_t>(high) * static_cast<std::int64_t>(kPow10Int[extra]) + low;
  return true;
}

inline bool word_double(std::uint64_t word, unsigned n, double& out) {
  const bool negative = (word & 0xFF) == '-';
  if (negative) {
    word >>= 8;
    --n;
  }
  if (n == 0) return false;
  // At most one point, taken out of the digits.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ 0x2E2E2E2E2E2E2E2EULL;  // '.' bytes become zero
  const std::uint64_t points = ~(((x & kLow7) + kLow7) | x | kLow7) & low_bytes(n);
  unsigned fraction = 0;
  if (points != 0) {
    if ((points & (points - 1)) != 0 || n == 1) return false;
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(points)) >> 3;
    const std::uint64_t below = low_bytes(at);
    word = (word & below) | ((word >> 8) & ~below);
    --n;
    fraction = n - at;
  }
  std::uint32_t digits;
  if (!word_digits(word, n, digits)) return false;
  double v = static_cast<double>(digits);
  if (fraction > 0) v /= kPow10[fraction];
  out = negative ? -v : v;
  return true;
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
