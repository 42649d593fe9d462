/*
 * Builds a double-quoted, escaped copy of text. Named two-character escapes come first; other C0
 * controls and DEL get numeric escapes whose form depends on the style. In Debug style, C1
 * controls arriving as two-byte UTF-8 are escaped too. Every other byte, including the rest of any
 * UTF-8, is copied unchanged.
 */
#include "lodestar/base/quote.hpp"

#include <cstdio>

namespace lodestar::base {

namespace {

// The two-character escape of `c` in this style, or nullptr.
const char* named_escape(unsigned char c, QuoteStyle style) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      // NUL has a named escape only in Debug; other styles fall through to the numeric form.
      return style == QuoteStyle::Debug ? "\\0" : nullptr;
    case '\b':
      return style == QuoteStyle::Toml ? "\\b" : nullptr;
    case '\f':
      return style == QuoteStyle::Toml ? "\\f" : nullptr;
    default:
      return nullptr;
  }
}

void append_code_escape(std::string& out, unsigned char c, QuoteStyle style) {
  char esc[16];
  const char* format = style == QuoteStyle::Debug  ? "\\u{%x}"
                       : style == QuoteStyle::Toml ? "\\u%04X"
                                                   : "\\u%04x";
  std::snprintf(esc, sizeof esc, format, c);
  out += esc;
}

}  // namespace

std::string quoted(std::string_view text, QuoteStyle style) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const char* named = named_escape(c, style)) {
      out += named;
    } else if (c < 0x20 || c == 0x7F) {
      append_code_escape(out, c, style);
    } else if (style == QuoteStyle::Debug && c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 controls U+0080..U+009F, written as two bytes.
      append_code_escape(out, static_cast<unsigned char>(text[++i]), style);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace lodestar::base
