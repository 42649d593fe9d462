// Text in double quotes with its quotes, backslashes and control characters
// escaped, in the three forms the program writes.
#pragma once

#include <string>
#include <string_view>

namespace lodestar::base {

enum class QuoteStyle {
  // Diagnostics: \" \\ \n \r \t \0; other C0 and C1 controls and DEL as \u{7f}.
  Debug,
  // A TOML basic string: \" \\ \b \t \n \f \r; other controls as \u007F.
  Toml,
  // Texts shown to people (key names): \" \\ \n \t \r; other controls as \u001b.
  Display,
};

std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace lodestar::base
