// Number and time texts of the screen. Absent or non-finite values are "-";
// thousands are grouped with a space ("100 245.10").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lodestar::tui {

inline constexpr const char* kAbsent = "-";

// Fixed decimals with grouped thousands: 100245.1 -> "100 245.10".
std::string format_number(std::optional<double> value, int decimals);
// As format_number with a sign always shown: "+245.10", "-3.00", "0.00".
std::string format_signed(std::optional<double> value, int decimals);
// A size: whole numbers without decimals, fractions with up to 4.
std::string format_size(std::optional<double> value);
// Decimals for a price: the instrument's precision when known (0..8), else 2
// (4 below 1.0).
int price_decimals(std::optional<std::int32_t> precision, double price);

// An age: "0.2s" below 10 s, "12s", "3m", "2h", "4d". Negative ages read as 0.
std::string format_age(std::int64_t ms);
// Local clock time "HH:MM:SS" of an epoch-ms instant.
std::string format_clock(std::int64_t epoch_ms, std::int32_t utc_offset_s);

}  // namespace lodestar::tui
