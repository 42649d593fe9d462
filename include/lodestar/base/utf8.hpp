// UTF-8 for every layer: strict reading (no overlong forms, no surrogates,
// nothing above U+10FFFF), replacement of what is not UTF-8, and encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lodestar::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed character starting at s[i], or 0 if none does.
std::size_t utf8_char_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The character at the front of `text`, removed from it. A byte that starts
// no well-formed character is removed alone and read as U+FFFD.
char32_t next_code_point(std::string_view& text);

// The text itself when it is valid, else a copy with each byte that starts no
// well-formed character replaced by U+FFFD (as a browser reads a text body).
std::string utf8_lossy(std::string_view s);

// Appends the encoding of a code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace lodestar::base
