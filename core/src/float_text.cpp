#include "float_text.hpp"

#include <charconv>
#include <cmath>

namespace lodestar::detail {

namespace {

// The value as digits d1 d2 ... dn and exponent e: d1.d2...dn x 10^e.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Digits shortest_digits(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a finite double
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  // to_chars writes no terminator: the exponent is read within [p, end) only.
  if (p != end) {
    const char* digits = p + 1;
    if (*digits == '+') ++digits;
    std::from_chars(digits, end, d.exponent);
  }
  return d;
}

std::string zeros(int n) {
  return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, '0');
}

// Decimal notation of d; `whole_suffix` is appended when there is no fraction.
std::string decimal(const Digits& d, const char* whole_suffix) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    return out + "0." + zeros(-d.exponent - 1) + d.digits;
  }
  const int int_len = d.exponent + 1;
  if (int_len >= n) return out + d.digits + zeros(int_len - n) + whole_suffix;
  return out + d.digits.substr(0, int_len) + "." + d.digits.substr(int_len);
}

std::string exponential(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for
    // "." + std::string.
    out += '.';
    out.append(d.digits, 1);
  }
  return out + "e" + std::to_string(d.exponent);
}

const char* non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

}  // namespace

std::string float_plain(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  return decimal(shortest_digits(v), "");
}

std::string float_debug(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  const Digits d = shortest_digits(v);
  const double magnitude = std::fabs(v);
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) return decimal(d, ".0");
  return exponential(d);
}

std::string float_json(double v) {
  if (!std::isfinite(v)) return "null";
  const Digits d = shortest_digits(v);
  if (v == 0) return d.negative ? "-0.0" : "0.0";
  if (d.exponent >= -5 && d.exponent <= 15) return decimal(d, ".0");
  return exponential(d);
}

}  // namespace lodestar::detail
