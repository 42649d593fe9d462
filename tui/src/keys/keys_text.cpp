/*
 * Quoting is left to base::quoted in display style; one_line and printable scan byte by byte, so
 * bytes from 0x80 up (UTF-8) pass through untouched, and only bytes up to 0x20 and 0x7F count as
 * blank.
 */
#include "keys/keys_text.hpp"

#include "lodestar/base/quote.hpp"

namespace lodestar::tui {

std::string quote_text(std::string_view text) {
  return base::quoted(text, base::QuoteStyle::Display);
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      blank = true;
      continue;
    }
    // The space goes in only between two kept pieces, so leading and trailing blanks vanish: "\ta
    // b\n" gives "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace lodestar::tui
