// Outside text made safe to show: configuration values in start-up messages
// and broker answers on the message line must not carry control characters
// to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace lodestar::tui {

// `text` in double quotes, with \" \\ and control characters escaped
// (\n, \t, \u001b, ...), as TOML writes a basic string.
std::string quote_text(std::string_view text);

// `text` on one line: every run of whitespace and control characters becomes
// one space, leading and trailing blanks are dropped.
std::string one_line(std::string_view text);

// `text` with every control character replaced by a space (spacing kept).
std::string printable(std::string_view text);

}  // namespace lodestar::tui
