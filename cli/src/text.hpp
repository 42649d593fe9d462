// Text helpers of the front end's outputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lodestar::cli {

// Unicode upper-casing with full case mapping ("straße" -> "STRASSE").
// Text that is not valid UTF-8 is upper-cased in its ASCII letters only, so
// no byte of it is lost.
std::string unicode_upper(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// UTF-8 character.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// One CSV field: as is, or wrapped in double quotes (inner quotes doubled)
// when it holds a comma, a double quote, a carriage return or a line feed.
std::string csv_field(std::string_view value);

// Equal when they differ at most in ASCII letter case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace lodestar::cli
