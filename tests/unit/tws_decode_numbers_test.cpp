// Number fields decode by the same text rules wherever they sit in a payload:
// the decoder reads short fields from the word that holds them, ids of 8 to
// 15 digits as two words, the last fields from the payload's last word, and
// the rest from the text. Each text below goes into ORDER_STATUS and
// NEXT_VALID_ID fields of every number kind, early and last in the payload,
// and must give what parse_int / parse_double give, or the error naming the
// field.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"

using namespace lodestar::tws;

namespace {

const char* const kTexts[] = {
    "0",
    "7",
    "-7",
    "100",
    "-0",
    "0.0",
    "-0.0",
    ".5",
    "100.",
    "201.94",
    "-152.37",
    "3.2541642",
    "1234567",
    "12345678",
    "123456789",
    "99999999",
    "2147483647",
    "2147483648",
    "-2147483648",
    "600745656",
    "123456789012345",
    "1234567890123456",
    "9223372036854775807",
    "1.0E-4",
    "1e5",
    "Infinity",
    "-Infinity",
    "1.7976931348623157E308",
    "",
    "-",
    ".",
    "-.",
    "1.2.3",
    "12a",
    "a1",
    " 1",
    "+1",
    "0x10",
    "1-",
    "--1",
    "1..",
    "\xc3\xa9",
};

// ORDER_STATUS with one field replaced: 1 orderId (i32), 3 filled (decimal),
// 5 avgFillPrice (double), 6 permId (i64), 9 clientId (i32), 11 mktCapPrice
// (double, the last field).
std::string status_with(std::size_t index, const std::string& text) {
  std::vector<std::string> fields = {"3", "5", "PreSubmitted", "0", "100", "0", "600745656",
                                     "0", "0", "100",          "",  "0"};
  fields[index] = text;
  std::string out;
  for (const auto& f : fields) {
    out += f;
    out.push_back('\0');
  }
  return out;
}

std::string next_id_with(const std::string& text) {
  return std::string(
             "9\0"
             "1\0",
             4) +
         text + std::string(1, '\0');
}

std::string not_a_number(const char* message, const char* field, const std::string& text) {
  return std::string(message) + ": field " + field + " is not a number: \"" + text + "\"";
}

// The same value bit for bit (-0.0 is not 0.0).
::testing::AssertionResult same_double(double a, double b) {
  if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " != " << b;
}

}  // namespace

TEST(TwsDecodeNumbers, EveryPlaceFollowsTheTextRules) {
  for (const char* c : kTexts) {
    const std::string text = c;
    SCOPED_TRACE("text \"" + text + "\"");
    const auto as_int = parse_int(text);
    const auto as_double = parse_double(text);
    const bool int32 = as_int && *as_int >= std::numeric_limits<int>::min() &&
                       *as_int <= std::numeric_limits<int>::max();

    struct Place {
      std::size_t index;
      const char* name;
    };
    for (const Place p : {Place{1, "orderId"}, Place{9, "clientId"}}) {
      auto m = decode_message(status_with(p.index, text));
      if (int32) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        const auto& s = std::get<OrderStatus>(m.value());
        EXPECT_EQ(p.index == 1 ? s.order_id : s.client_id, *as_int) << p.name;
      } else {
        ASSERT_FALSE(m.ok()) << p.name;
        EXPECT_EQ(m.error().text, not_a_number("ORDER_STATUS", p.name, text));
      }
    }
    {
      auto m = decode_message(next_id_with(text));
      if (int32) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        EXPECT_EQ(std::get<NextValidId>(m.value()).order_id, *as_int);
      } else {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().text, not_a_number("NEXT_VALID_ID", "orderId", text));
      }
    }
    {
      auto m = decode_message(status_with(6, text));
      if (as_int) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        EXPECT_EQ(std::get<OrderStatus>(m.value()).perm_id, *as_int);
      } else {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().text, not_a_number("ORDER_STATUS", "permId", text));
      }
    }
    for (const Place p : {Place{5, "avgFillPrice"}, Place{11, "mktCapPrice"}}) {
      auto m = decode_message(status_with(p.index, text));
      if (as_double) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        const auto& s = std::get<OrderStatus>(m.value());
        EXPECT_TRUE(same_double(p.index == 5 ? s.avg_fill_price : s.mkt_cap_price, *as_double))
            << p.name;
      } else {
        ASSERT_FALSE(m.ok()) << p.name;
        EXPECT_EQ(m.error().text, not_a_number("ORDER_STATUS", p.name, text));
      }
    }
    {
      // A quantity: the unset texts and DBL_MAX are absent.
      auto m = decode_message(status_with(3, text));
      const bool unset = text.empty() || text == "2147483647" || text == "9223372036854775807" ||
                         (as_double && *as_double >= kUnsetDouble);
      if (unset) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        EXPECT_FALSE(std::get<OrderStatus>(m.value()).filled.has_value());
      } else if (as_double) {
        ASSERT_TRUE(m.ok()) << m.error().text;
        const auto filled = std::get<OrderStatus>(m.value()).filled;
        ASSERT_TRUE(filled.has_value());
        EXPECT_TRUE(same_double(*filled, *as_double));
      } else {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().text, not_a_number("ORDER_STATUS", "filled", text));
      }
    }
  }
}
