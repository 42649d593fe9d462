/*
 * Provides string helpers for the command-line output: upper-casing through ICU with an ASCII
 * fallback, cutting UTF-8 text by bytes, quoting CSV fields and comparing strings while ignoring
 * ASCII case. The private ascii_upper and is_continuation helpers are shared between them.
 */
#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "lodestar/base/utf8.hpp"

namespace lodestar::cli {

namespace {

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  // ICU takes int32 lengths, so oversized input follows the same byte-wise ASCII path as invalid
  // UTF-8.
  if (text.size() > INT32_MAX || !base::is_valid_utf8(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[max_bytes] is the first dropped byte. For "aé" (61 C3 A9) with max_bytes 2, the byte A9
  // is a continuation, so end steps back to 1 and the result is "a".
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // Each quote is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace lodestar::cli
