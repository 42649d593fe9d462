// UTF-8 helpers for incoming text: TWS sends bytes that are usually ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lodestar::tws {

void append_utf8(std::string& out, std::uint32_t code_point);
// The text itself when it is valid UTF-8, else a copy with every invalid
// sequence replaced by U+FFFD.
std::string valid_utf8_or_replaced(std::string_view text);

}  // namespace lodestar::tws
