// Order-entry building blocks: request numbers and UUIDs, instrument ids, the
// signed quantity and the pre-check summary line. The exact order and close
// bodies are checked as the platform receives them (dxtrade_trading_itest).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "lodestar/dxtrade/order_request.hpp"
#include "lodestar/dxtrade/request_id.hpp"

namespace lodestar::dxtrade {
namespace {

// All bytes stay zero except the last two, so the big-endian value is high*256+low. For example,
// 0x23,0x27 gives 8999 and 0x23,0x28 gives 9000, the values on either side of the modulus.
Uuid uuid_with_tail(std::uint8_t high, std::uint8_t low) {
  Uuid uuid{};
  uuid[14] = high;
  uuid[15] = low;
  return uuid;
}

TEST(RequestNumber, ReadsAllSixteenBytesBigEndianModulo9000Plus1000) {
  Uuid all_ones;
  all_ones.fill(0xff);
  Uuid counting;
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  const Uuid sample = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x42, 0xd3,
                       0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
  // Each expected number is the whole UUID read as one 128-bit big-endian integer, taken mod 9000,
  // plus 1000. All zeros gives 1000, 8999 gives 9999, and 9000 wraps back to 1000, so the result
  // stays within 1000..9999.
  const struct {
    Uuid uuid;
    int number;
  } cases[] = {
      {Uuid{}, 1000},
      {uuid_with_tail(0x23, 0x27), 9999},  // 8999
      {uuid_with_tail(0x23, 0x28), 1000},  // 9000
      {all_ones, 8455},                    // (2^128 - 1) mod 9000 = 7455
      {counting, 3295},
      {sample, 8576},  // 123e4567-e89b-42d3-a456-426614174000
  };
  for (const auto& c : cases) {
    // The UUID text is printed on failure so a wrong case can be identified.
    EXPECT_EQ(request_number(c.uuid), c.number) << uuid_text(c.uuid);
  }
}

TEST(RequestNumber, RandomUuidsAreVersion4InStandardForm) {
  // Lowercase 8-4-4-4-12 form, with the version nibble fixed to 4 and the variant nibble limited
  // to 8, 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = uuid_text(random_uuid_v4());
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  // 64 draws must give 64 distinct texts; any repeat would shrink the set.
  EXPECT_EQ(seen.size(), 64u);
  // The request number and tracking id are joined with hyphens after the "gwt-uid-" prefix.
  EXPECT_EQ(gwt_request_id(4821, "trk-1"), "gwt-uid-4821-trk-1");
}

TEST(InstrumentId, OptionalSignAndDigitsWithinInt64) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Accepted input is at most one leading sign, then digits only, with leading zeros allowed, and
  // the value must fit int64. One past either limit, a lone sign, a second sign, surrounding
  // spaces, letters or a decimal point all give nullopt.
  const struct {
    const char* text;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"12345", 12345},
      {"+7", 7},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_instrument_id(c.text), c.id) << '"' << c.text << '"';
}

TEST(SignedQuantity, IntegerFloatZeroAndNull) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Only the exact side SELL negates; any other side uses the magnitude, so BUY -3 gives 3. Zero,
  // even negative zero, prints as 0.0. Other whole values print as integers and fractions as
  // doubles. Values past int64 clamp, so 1e20 gives the maximum, or the minimum when selling. NaN
  // and infinities give null.
  const struct {
    const char* side;
    double quantity;
    const char* json;
  } cases[] = {
      {"BUY", 100, "100"},
      {"SELL", 2.5, "-2.5"},
      {"SELL", -3, "-3"},
      {"BUY", -3, "3"},
      {"sell", 3, "3"},  // only the exact text SELL sells
      {"SELL_SHORT", 3, "3"},
      {"BUY", 0.1, "0.1"},
      {"BUY", 0, "0.0"},
      {"SELL", 0, "0.0"},
      {"SELL", -0.0, "0.0"},
      {"BUY", 1e20, "9223372036854775807"},
      {"SELL", 1e20, "-9223372036854775808"},
      {"BUY", 9223372036854775807.0, "9223372036854775807"},  // 2^63 after rounding
      {"BUY", std::nan(""), "null"},
      {"BUY", kInf, "null"},
      {"SELL", -kInf, "null"},
  };
  for (const auto& c : cases) {
    // dump() gives compact text, so the integer-or-float choice shows up in the comparison.
    EXPECT_EQ(signed_quantity(c.side, c.quantity).dump(), c.json) << c.side << " " << c.quantity;
  }
}

TEST(PrecheckSummary, FiguresOrStatusAndBody) {
  // These bodies test the 500-character cut: 600 ASCII bytes keep 500 bytes, while 600 two-byte
  // characters keep 1000 bytes.
  const std::string long_body(600, 'x');
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // The figures form needs an object body with a numeric resultingBP. It shows resultingBP to two
  // decimals and estimatedBPEffect to four, using 0 when that field is missing. Any other body,
  // such as a string resultingBP, an array, HTML or an empty body, prints the raw body instead.
  // The status is printed in both forms and never picks the form.
  const struct {
    std::uint16_t status;
    std::string body;
    std::string line;
  } cases[] = {
      {200,
       R"({"resultingBP":25000.5,"estimatedBPEffect":-1502.25,"metrics":{"potentialDayTrader":true}})",
       "[order] pre-check (200): resultingBP=25000.50, estimatedBPEffect=-1502.2500, PDT=true"},
      {200, R"({"resultingBP":100,"metrics":{"potentialDayTrader":false}})",
       "[order] pre-check (200): resultingBP=100.00, estimatedBPEffect=0.0000, PDT=false"},
      // Only the JSON value true counts as a day-trader flag; a non-number
      // effect counts as 0.
      {200,
       R"({"resultingBP":1.005,"estimatedBPEffect":"7","metrics":{"potentialDayTrader":"true"}})",
       "[order] pre-check (200): resultingBP=1.00, estimatedBPEffect=0.0000, PDT=false"},
      {201, R"({"resultingBP":-3.14159,"estimatedBPEffect":0.00005,"metrics":[true]})",
       "[order] pre-check (201): resultingBP=-3.14, estimatedBPEffect=0.0001, PDT=false"},
      // A 500 with figures is still reported with them: the status is shown.
      {500, R"({"resultingBP":5})",
       "[order] pre-check (500): resultingBP=5.00, estimatedBPEffect=0.0000, PDT=false"},
      {500, "pre-check service unavailable",
       "[order] pre-check response (500): pre-check service unavailable"},
      {200, "<html>Session expired</html>",
       "[order] pre-check response (200): <html>Session expired</html>"},
      {200, R"({"resultingBP":"25000"})",
       R"([order] pre-check response (200): {"resultingBP":"25000"})"},
      {200, "[1,2]", "[order] pre-check response (200): [1,2]"},
      {204, "", "[order] pre-check response (204): "},
      {502, long_body, "[order] pre-check response (502): " + long_body.substr(0, 500)},
      // 500 characters, not bytes: no character is cut in two.
      {502, accented, "[order] pre-check response (502): " + accented.substr(0, 1000)},
  };
  for (const auto& c : cases) {
    // Only the first 80 bytes of the body are printed on failure, keeping messages for the
    // 600-byte cases short.
    EXPECT_EQ(precheck_summary(c.status, c.body), c.line) << c.body.substr(0, 80);
  }
}

}  // namespace
}  // namespace lodestar::dxtrade
