// TWS framing and field rules, fed bytes in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"
#include "tws_samples.hpp"

using namespace lodestar::tws;
using samples::framed;
using samples::nul;

// parse_int reads an empty field as 0 and refuses spaces, decimals and values beyond 64 bits.
TEST(TwsFieldText, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"2126726143", 2126726143LL},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.want) << c.text;
}

// parse_double reads empty as 0 and keeps 1.7976931348623157E308 equal to kUnsetDouble. It accepts
// the Infinity words and refuses commas, letters and overflow such as 1e999.
TEST(TwsFieldText, Doubles) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"", 0.0},
      {"0.0", 0.0},
      {"196.77", 196.77},
      {"-152.37000000000012", -152.37000000000012},
      {"1.0E-4", 1.0e-4},
      {"1.7976931348623157E308", kUnsetDouble},
      {"Infinity", inf},
      {"-Infinity", -inf},
      {"1,5", std::nullopt},
      {"abc", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_double(c.text), c.want) << c.text;
}

TEST(TwsFieldText, ShortDecimalsReadExactlyAsTheFullParserReadsThem) {
  // The short-decimal fast path must give the very double strtod gives.
  std::uint64_t state = 42;
  // A fixed seed makes the 20000 generated texts the same on every run.
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  // Each text has 1 to 17 digits, sometimes a minus sign, and a point before digit number point. A
  // point of 0 or digits gives an integer; digits 3 with point 1 gives a text like "4.07".
  for (int i = 0; i < 20000; ++i) {
    std::string text = (next() % 4 == 0) ? "-" : "";
    const int digits = static_cast<int>(next() % 17) + 1;
    const int point = static_cast<int>(next() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + next() % 10);
    }
    const auto parsed = parse_double(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Exact equality, not a tolerance: the fast path must round to the same double as strtod.
    EXPECT_EQ(*parsed, std::strtod(text.c_str(), nullptr)) << text;
  }
}

// Each accessor reads the next field in order. dbl_unset treats empty and the maximum double as
// unset. decimal treats 2147483647 and 9223372036854775807 as unset. boolean is true for any
// nonzero value such as 2, and int_unset treats empty as unset. All 13 fields are consumed.
TEST(TwsFieldText, UnsetAwareFieldsAndBooleans) {
  // One payload walked by the cursor: the unset markers of each kind.
  const std::string payload =
      nul("|1.7976931348623157E308|0.0|2147483647|9223372036854775807|0.5|-5||0|1|2||7|");
  FieldCursor c(payload);
  EXPECT_EQ(c.dbl_unset("a").value(), std::nullopt);
  EXPECT_EQ(c.dbl_unset("b").value(), std::nullopt);
  EXPECT_EQ(c.dbl_unset("c").value(), 0.0);
  EXPECT_EQ(c.decimal("d").value(), std::nullopt);
  EXPECT_EQ(c.decimal("e").value(), std::nullopt);
  EXPECT_EQ(c.decimal("f").value(), 0.5);
  EXPECT_EQ(c.decimal("g").value(), -5.0);
  EXPECT_FALSE(c.boolean("h").value());
  EXPECT_FALSE(c.boolean("i").value());
  EXPECT_TRUE(c.boolean("j").value());
  EXPECT_TRUE(c.boolean("k").value());
  EXPECT_EQ(c.int_unset("l").value(), std::nullopt);
  EXPECT_EQ(c.int_unset("m").value(), 7);
  EXPECT_TRUE(c.at_end());
  EXPECT_EQ(c.consumed(), 13u);

  // Reading past the last field fails with a Protocol error whose text names the requested field.
  auto missing = c.text("permId");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, TwsError::Kind::Protocol);
  EXPECT_EQ(missing.error().text, "missing field permId");

  const std::string wide = nul("2147483648|x1|");
  FieldCursor w(wide);
  // 2147483648 is one above the 32-bit maximum. The next read sees "x1", so the failed int32 still
  // consumed its field.
  EXPECT_FALSE(w.int32("orderId").ok());  // beyond 32 bits
  auto word = w.dbl("price");
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error().text, "field price is not a number: \"x1\"");

  // A last field without its NUL is missing, not read.
  FieldCursor open(std::string_view("5", 1));
  // Without a trailing NUL, the "5" is not a complete field.
  EXPECT_FALSE(open.text("id").ok());
}

TEST(TwsFieldText, Unescape) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"caf\\u00e9", "caf\xC3\xA9"},
      {"\\u00E9t\\u00e9", "\xC3\xA9t\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},      // surrogate pair
      {"x\\ud83dy", "x\xEF\xBF\xBDy"},             // lone high surrogate
      {"\\ude00", "\xEF\xBF\xBD"},                 // lone low surrogate
      {"a\\nb\\\\c", "a\\nb\\\\c"},                // other backslashes stay
      {"\\u00", "\\u00"},                          // too short
      {"\\u00zz", "\\u00zz"},                      // not hex
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // invalid UTF-8 replaced
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_text(c.in), c.want) << c.in;
}

// format_double writes plain decimals with no exponent or trailing zeros. It writes -0 as 0,
// infinities as words and NaN as an empty field.
TEST(TwsFieldText, OutgoingDoubles) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {250.5, "250.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.01, "0.01"},
      {100.0, "100"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {-12.25, "-12.25"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.want) << c.value;
}

// add calls chain, and only finish reports an error. Bools become 1 and 0 and an empty optional an
// empty field; tab passes, while other control bytes and non-ASCII text are refused.
TEST(TwsMessageBuilder, FramesFieldsAndRefusesWhatTwsCannotTake) {
  MessageBuilder b;
  b.add(71).add(2).add(2001).add_empty();
  EXPECT_EQ(b.finish().value(), framed(nul("71|2|2001||")));

  MessageBuilder mixed;
  mixed.add(true).add(false).add(std::optional<double>()).add(std::optional<double>(1.5));
  // The 64-bit value 9000000000 is written in full, not cut to 32 bits.
  mixed.add(std::int64_t{9000000000}).add_decimal(0.5).add("tab\there");
  EXPECT_EQ(mixed.finish().value(), framed(nul("1|0||1.5|9000000000|0.5|tab\there|")));

  const char* refused[] = {"caf\xC3\xA9", "a\x01", "bell\x07"};
  for (const char* text : refused) {
    MessageBuilder bad;
    bad.add(81).add(text);
    auto r = bad.finish();
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind, TwsError::Kind::Invalid);
  }
  // An embedded NUL would split one field into two, so finish refuses it.
  MessageBuilder with_nul;
  with_nul.add(std::string_view("a\0b", 3));
  EXPECT_FALSE(with_nul.finish().ok());
}

TEST(TwsHello, MatchesTheReferenceBytes) {
  // The four-byte group before the text holds 9, the length of "v100..176", which is built from
  // the arguments 100 and 176.
  const std::string want("\x41\x50\x49\x00\x00\x00\x00\x09v100..176", 17);
  EXPECT_EQ(encode_hello(100, 176), want);
}

// Frames are split the same way whether the stream arrives whole, one byte at a time or in 7-byte
// chunks.
TEST(TwsFrameReader, SplitsFramesFedInAnyPieces) {
  const std::string stream = framed(nul(samples::kV02Hello)) + framed(nul(samples::kV04Accounts)) +
                             framed(nul(samples::kV04NextId));
  // Whole, byte by byte, and in uneven chunks: the same three payloads.
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    FrameReader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      // next gives an error, an empty optional when no whole frame is buffered yet, or a frame.
      // One feed may complete several frames, hence the inner loop.
      for (;;) {
        auto frame = reader.next();
        ASSERT_TRUE(frame.ok());
        if (!*frame) break;
        got.emplace_back(**frame);
      }
    }
    ASSERT_EQ(got.size(), 3u) << chunk;
    EXPECT_EQ(got[0], nul(samples::kV02Hello));
    EXPECT_EQ(got[2], nul(samples::kV04NextId));
    // buffered() of 0 shows that no bytes were held back after the last frame.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(TwsFrameReader, PartialFrameWaitsAndEmptyFrameIsAFrame) {
  FrameReader reader;
  const std::string frame = framed(nul("9|1|1|"));
  // Five bytes are the four-byte length plus one payload byte, so next reports no frame and keeps
  // all five buffered.
  reader.feed(frame.substr(0, 5));
  EXPECT_FALSE(reader.next().value().has_value());
  EXPECT_EQ(reader.buffered(), 5u);
  // The four extra zero bytes form a length prefix of 0, which next returns as an empty frame
  // rather than waiting for more.
  reader.feed(frame.substr(5) + std::string(4, '\0'));
  EXPECT_EQ(reader.next().value().value(), nul("9|1|1|"));
  EXPECT_EQ(reader.next().value().value(), "");
}

TEST(TwsFrameReader, RejectsAbsurdLengthsWithoutAllocating) {
  FrameReader reader;
  // The four bytes read as 4294967280, above the default limit of 16777215 named in the error
  // text, and next fails before reserving space for them.
  reader.feed(std::string("\xFF\xFF\xFF\xF0", 4));
  auto r = reader.next();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TwsError::Kind::Protocol);
  EXPECT_EQ(r.error().text, "bad message length 4294967280 (limit 16777215)");
  // The stream cannot be resynchronised: it stays failed.
  reader.feed(framed(nul("9|1|1|")));
  EXPECT_FALSE(reader.next().ok());

  // The limit itself is allowed, one more byte is not.
  FrameReader small(6);
  small.feed(framed(nul("9|1|1|")));
  EXPECT_TRUE(small.next().ok());
  FrameReader smaller(5);
  smaller.feed(framed(nul("9|1|1|")));
  EXPECT_FALSE(smaller.next().ok());
}

TEST(TwsFields, SplitDropsThePieceAfterTheLastNul) {
  // split_fields keeps empty fields between NULs but drops the text after the last NUL. An empty
  // payload gives no fields.
  EXPECT_EQ(split_fields(nul("a|b||")), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(split_fields(nul("a|tail")), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(split_fields("").empty());
  // split_list drops empty items, both trailing ones and those between separators.
  EXPECT_EQ(split_list("DU1,DU2,", ','), (std::vector<std::string>{"DU1", "DU2"}));
  EXPECT_EQ(split_list(";a;;b", ';'), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_list("", ',').empty());
}

// decode_server_hello takes a numeric version, negative allowed, and the time text. The
// three-field payload "15|1|DU1|", a non-numeric version and an empty version (which parse_int
// would read as 0) all return nothing.
TEST(TwsServerHello, ReadsVersionAndTimeFromTwoFieldsOnly) {
  auto hello = decode_server_hello(nul(samples::kV02Hello));
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->server_version, 176);
  EXPECT_EQ(hello->connection_time, "20250415 19:38:30 British Summer Time");
  EXPECT_FALSE(decode_server_hello(nul("15|1|DU1|")).has_value());
  EXPECT_FALSE(decode_server_hello(nul("x|time|")).has_value());
  EXPECT_FALSE(decode_server_hello(nul("|time|")).has_value());
  EXPECT_EQ(decode_server_hello(nul("-1|host:4001|"))->server_version, -1);
}
