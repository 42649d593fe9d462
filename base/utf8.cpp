/*
 * Decodes UTF-8 by the strict well-formed rules through one helper that returns 0 for any
 * ill-formed or cut-off sequence. The public functions build on it to give one character's length,
 * check a whole string, take one code point off the front of a view, or copy a string with each
 * bad byte replaced by kReplacementCharacter.
 */
#include "lodestar/base/utf8.hpp"

namespace lodestar::base {

namespace {

// The well-formed character at s[i]: its length (0 if none) and code point.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // s[i] is read unchecked, so every caller must pass i < s.size().
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t extra = 0;
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0, C1 and F5 and above fall to the else branch: they could only start overlong or
  // out-of-range forms.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The lead byte needs `extra` bytes after it. For E2 82 at the end of the string, 2 bytes
  // remain, 2 <= 2, so the result is 0.
  if (s.size() - i <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return extra + 1;
}

}  // namespace

std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  return decode(s, i, cp);
}

bool is_valid_utf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t next_code_point(std::string_view& text) {
  char32_t cp = 0;
  const std::size_t n = decode(text, 0, cp);
  // A bad byte consumes exactly one byte, so repeated calls always advance. text must be
  // non-empty.
  text.remove_prefix(n == 0 ? 1 : n);
  return n == 0 ? kReplacementCharacter : cp;
}

std::string utf8_lossy(std::string_view s) {
  char32_t cp = 0;
  // The first loop finds the longest valid prefix, so a fully valid string is returned as a plain
  // copy. Only the rest is decoded again, each bad byte giving one replacement character.
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = decode(s, i, cp);
    if (n == 0) break;
    i += n;
  }
  std::string out(s.substr(0, i));
  if (i == s.size()) return out;
  out.reserve(s.size() + 2);
  while (i < s.size()) {
    const std::size_t n = decode(s, i, cp);
    if (n == 0) {
      append_utf8(out, kReplacementCharacter);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace lodestar::base
