// UTF-8 checks shared by the wire log and the response reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lodestar::dxtrade {

// Length of the well-formed character starting at s[i], or 0 if it is not one.
std::size_t utf8_char_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, as a browser reads a text body.
std::string utf8_lossy(std::string_view s);

}  // namespace lodestar::dxtrade
