/*
 * Turns optional numbers and millisecond times into short texts for the screen. format_number does
 * the core work. It returns kAbsent for absent or non-finite input and clamps decimals to 0..8. At
 * 1e15 and above it switches to three-significant-digit exponent form, and it drops the sign of an
 * all-zero result before grouping the integer digits. format_signed and format_size post-process
 * its output. format_age coarsens to one unit, and format_clock floors to whole seconds before
 * wrapping into a day.
 */
#include "view/format.hpp"

#include <fmt/format.h>

#include <cmath>

namespace lodestar::tui {
namespace {

// Beyond this a double has no exact cents; such values are shown in
// exponent form rather than as a run of misleading digits.
constexpr double kPlainLimit = 1e15;

// A space goes after each digit whose count of digits still to its right is a nonzero multiple of
// three, e.g. "-1234567.5" becomes "-1 234 567.5"; the sign and the fraction are copied untouched.
std::string group_thousands(const std::string& plain) {
  // plain: optional '-', digits, optional ".fraction".
  std::size_t start = (!plain.empty() && plain[0] == '-') ? 1 : 0;
  std::size_t end = plain.find('.');
  if (end == std::string::npos) end = plain.size();
  std::string out = plain.substr(0, start);
  for (std::size_t i = start; i < end; ++i) {
    out += plain[i];
    std::size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out += ' ';
  }
  out.append(plain, end, std::string::npos);
  return out;
}

}  // namespace

std::string format_number(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return kAbsent;
  if (decimals < 0) decimals = 0;
  if (decimals > 8) decimals = 8;
  double v = *value;
  // Example: 2.5e15 gives "2.5e+15", with no grouping.
  if (std::fabs(v) >= kPlainLimit) return fmt::format("{:.3g}", v);
  std::string plain = fmt::format("{:.{}f}", v, decimals);
  // "-0.00" reads as a loss that is not there.
  if (plain[0] == '-' && plain.find_first_not_of("-0.") == std::string::npos) plain.erase(0, 1);
  return group_thousands(plain);
}

std::string format_signed(std::optional<double> value, int decimals) {
  std::string text = format_number(value, decimals);
  // The text is compared to kAbsent by content; negative texts already carry their sign.
  if (text == kAbsent || text[0] == '-') return text;
  // A text made only of zeros, dots and group spaces gets no '+', so 0.001 at 2 decimals stays
  // "0.00".
  if (text.find_first_not_of("0. ") == std::string::npos) return text;
  return fmt::format("+{}", text);
}

std::string format_size(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return kAbsent;
  double v = *value;
  if (std::fabs(v) >= kPlainLimit) return fmt::format("{:.3g}", v);
  if (v == std::trunc(v)) return format_number(v, 0);
  // Example: 0.25 gives "0.2500", trimmed to "0.25"; 2.00004 gives "2.0000", trimmed to "2.", then
  // to "2".
  std::string text = format_number(v, 4);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

int price_decimals(std::optional<std::int32_t> precision, double price) {
  if (precision && *precision >= 0 && *precision <= 8) return *precision;
  // Example: 0.5 gets 4 decimals; 0 and 12.3 get 2.
  return std::fabs(price) < 1.0 && price != 0.0 ? 4 : 2;
}

std::string format_age(std::int64_t ms) {
  if (ms < 0) ms = 0;
  // Tenths are truncated, so 2350 ms gives "2.3s".
  if (ms < 10'000) return fmt::format("{}.{}s", ms / 1000, (ms % 1000) / 100);
  std::int64_t s = ms / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400) return fmt::format("{}h", s / 3600);
  return fmt::format("{}d", s / 86400);
}

std::string format_clock(std::int64_t epoch_ms, std::int32_t utc_offset_s) {
  // Floor division: instants before 1970 still give a time of day.
  std::int64_t s = epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0);
  std::int64_t day = (s + utc_offset_s) % 86400;
  // Example: s = -2 with offset 0 gives -2 here and 86398 after the correction, so "23:59:58".
  if (day < 0) day += 86400;
  return fmt::format("{:02}:{:02}:{:02}", day / 3600, day / 60 % 60, day % 60);
}

}  // namespace lodestar::tui
