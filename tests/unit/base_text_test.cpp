// The shared base's text helpers: strict UTF-8 (what each layer accepts,
// replaces and encodes) and the three quoting styles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lodestar/base/quote.hpp"
#include "lodestar/base/utf8.hpp"

namespace lodestar::base {
namespace {

// The UTF-8 encoding of the replacement character, which the lossy functions put in place of
// rejected bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(BaseUtf8, ValidityAndReplacement) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string lossy;
  };
  // In the expected lossy strings a rejected sequence becomes one replacement per byte: a bad
  // two-, three- or four-byte sequence gives two, three or four replacements. Valid characters
  // next to bad bytes are kept as they are.
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},              // U+10FFFF
      {"\xEF\xBF\xBD", true, kFffd},                               // U+FFFD itself
      {"\xC0\xAF", false, kFffd + kFffd},                          // overlong '/'
      {"\xE0\x80\xAF", false, kFffd + kFffd + kFffd},              // overlong, three bytes
      {"\xED\xA0\x80", false, kFffd + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xF5\x80", false, kFffd + kFffd},
      {"a\xE2\x82", false, "a" + kFffd + kFffd},  // cut at the end
      {"\x80z", false, kFffd + "z"},              // a stray continuation byte
      {"x\xE2\x82\xACy\xFF", false, "x\xE2\x82\xACy" + kFffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(std::string(c.bytes));
    // Reading character by character gives the same text as the lossy copy.
    std::string reread;
    // next_code_point consumes from rest and must advance on every call, or this loop would not
    // end. Appending each result must rebuild the lossy string, so it yields a replacement for
    // exactly the bytes utf8_lossy replaces.
    for (std::string_view rest = c.bytes; !rest.empty();)
      append_utf8(reread, next_code_point(rest));
    EXPECT_EQ(reread, c.lossy) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(BaseUtf8, EncodingAtEachLengthBoundary) {
  // Each value is the first or last code point of a UTF-8 length class, from one to four bytes.
  const std::pair<char32_t, std::string> cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, bytes) << std::hex << static_cast<std::uint32_t>(cp);
    // The length read from the lead byte must match the encoded size, and decoding must consume
    // every byte.
    EXPECT_EQ(utf8_char_length(out, 0), out.size());
    std::string_view rest = out;
    EXPECT_EQ(next_code_point(rest), cp);
    EXPECT_TRUE(rest.empty());
  }
}

TEST(BaseQuote, EachStyle) {
  struct Case {
    std::string_view text;
    const char* debug;
    const char* toml;
    const char* display;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string_view("\0", 1), R"("\0")", R"("\u0000")", R"("\u0000")"},
      {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")", R"("\u0008\u000c")"},
      {"\x1B[A\x7F", R"("\u{1b}[A\u{7f}")", R"("\u001B[A\u007F")", R"("\u001b[A\u007f")"},
      // C1 controls are escaped in diagnostics only; other UTF-8 passes.
      {"\xC2\x85|\xC3\xA9", "\"\\u{85}|\xC3\xA9\"", "\"\xC2\x85|\xC3\xA9\"",
       "\"\xC2\x85|\xC3\xA9\""},
      {"\xC2", "\"\xC2\"", "\"\xC2\"", "\"\xC2\""},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.text));
    EXPECT_EQ(quoted(c.text, QuoteStyle::Debug), c.debug) << shown;
    EXPECT_EQ(quoted(c.text, QuoteStyle::Toml), c.toml) << shown;
    EXPECT_EQ(quoted(c.text, QuoteStyle::Display), c.display) << shown;
  }
}

}  // namespace
}  // namespace lodestar::base
