// Text forms of doubles: the shortest digits that read back as the same value,
// laid out the three ways the program prints numbers.
#pragma once

#include <string>

namespace lodestar::detail {

// Plain form: never an exponent, no ".0" on whole values (1 -> "1", 1e-7 -> "0.0000001").
std::string float_plain(double v);
// Debug form: "1.0", "0.1"; an exponent below 1e-4 and from 1e16 on ("1e-7", "1e16").
std::string float_debug(double v);
// JSON-number form used when a number is rendered as text: "1.0", "1e-7", "1e16",
// decimal notation for exponents from -5 to 15.
std::string float_json(double v);

}  // namespace lodestar::detail
