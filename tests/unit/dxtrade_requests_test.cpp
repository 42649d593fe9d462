// The pure parts of the DXtrade request operations: reading the short-locate
// service's error answers, the suggest answer, and the subscription bodies.
#include <gtest/gtest.h>

#include "lodestar/dxtrade/cookie_jar.hpp"
#include "lodestar/dxtrade/instruments.hpp"
#include "lodestar/dxtrade/short_locate.hpp"

namespace lodestar::dxtrade {
namespace {

TEST(ShortLocateErrors, ReasonIsTheMessageElseTheError) {
  // The parenthesised reason is the message when it is a non-empty string, otherwise the error
  // code. Both empty, no error key, a non-object body, plain text or an empty body all give
  // nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"error":"E1","message":"Not shortable"})",
       "REJECTED: Short locate for GME rejected by broker (Not shortable)"},
      {R"({"error":"E1","message":""})", "REJECTED: Short locate for GME rejected by broker (E1)"},
      {R"({"error":"E1"})", "REJECTED: Short locate for GME rejected by broker (E1)"},
      {R"({"error":"E1","message":7})", "REJECTED: Short locate for GME rejected by broker (E1)"},
      {R"({"error":"","message":""})", std::nullopt},
      {R"({"status":"FAILED"})", std::nullopt},
      {R"(["message"])", std::nullopt},
      {"Unprocessable Entity", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, want] : cases) {
    // The second argument is the phrase placed before "rejected by broker".
    EXPECT_EQ(parse_sls_error(body, "Short locate for GME"), want) << body;
  }
}

// cookie_keys_text renders the jar's cookie names as a compact JSON array. An empty jar gives [],
// and attributes such as Path are not counted as names.
TEST(ShortLocateErrors, CookieKeysInHeaderOrder) {
  CookieJar jar;
  EXPECT_EQ(cookie_keys_text(jar), "[]");
  jar.merge_set_cookie_header("DXT-SESSION=abc; Path=/");
  EXPECT_EQ(cookie_keys_text(jar), "[\"DXT-SESSION\"]");
}

TEST(SuggestAnswer, EmptyAnswersAndIdForms) {
  // A missing or null root, a root without suggests, or an empty suggests list all decode to an
  // empty list rather than an error.
  for (const char* empty : {R"({})", R"({"root":{}})", R"({"root":{"suggests":[]}})",
                            R"({"root":null})", R"({"other":1})"}) {
    auto list = decode_suggest_answer(empty);
    ASSERT_TRUE(list.ok()) << empty;
    EXPECT_TRUE(list->empty()) << empty;
  }
  // An id of any JSON type is kept as text: a string as it stands, and a number, boolean or array
  // as compact JSON. Only null gives nullopt. Unknown keys such as extra are ignored.
  auto list = decode_suggest_answer(
      R"({"root":{"suggests":[
          {"id":12345,"name":"AAPL","description":"Apple","type":"STOCK","exchange":"NASDAQ","tickSize":0.01},
          {"id":"x-1"},{"id":null},{"id":true},{"id":[1,{"b":2}]},{"id":1.5,"extra":"ignored"}]}})");
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  ASSERT_EQ(list->size(), 6u);
  const SymbolSuggest& a = (*list)[0];
  EXPECT_EQ(a.id, "12345");
  EXPECT_EQ(a.symbol, "AAPL");
  EXPECT_EQ(a.description, "Apple");
  EXPECT_EQ(a.instrument_type, "STOCK");
  EXPECT_EQ(a.exchange, "NASDAQ");
  EXPECT_EQ(a.tick_size, 0.01);
  EXPECT_EQ((*list)[1].id, "x-1");
  EXPECT_EQ((*list)[2].id, std::nullopt);
  EXPECT_EQ((*list)[3].id, "true");
  EXPECT_EQ((*list)[4].id, R"([1,{"b":2}])");
  EXPECT_EQ((*list)[5].id, "1.5");
}

TEST(SuggestAnswer, WrongTypesFailTheWholeAnswer) {
  // A wrongly typed field in any entry, suggests that is not an array, a non-object root,
  // truncated JSON or a repeated key fails the whole answer rather than dropping one entry.
  for (const char* bad :
       {R"({"root":{"suggests":[{"name":"A"},{"tickSize":"0.01"}]}})",
        R"({"root":{"suggests":[{"name":5}]}})", R"({"root":{"suggests":{"name":"A"}}})",
        R"({"root":"x"})", R"([1)", R"({"root":{"suggests":[{"name":"A","name":"B"}]}})"}) {
    EXPECT_FALSE(decode_suggest_answer(bad).ok()) << bad;
  }
  // The error payload names the field whose type was wrong.
  EXPECT_EQ(
      decode_suggest_answer(R"({"root":{"suggests":[{"tickSize":"0.01"}]}})").error().payload(),
      "invalid suggestion field \"tickSize\"");
}

TEST(InstrumentAnswer, DecodesTheRecordOrSaysWhy) {
  // A numeric id is turned into text, and additionalFields becomes a map of string values.
  auto ok = decode_instrument_answer(
      R"({"id":2001,"symbol":"AAPL","open":true,"additionalFields":{"EASY_TO_BORROW":"true"}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->id, "2001");
  EXPECT_EQ(ok->open, true);
  EXPECT_EQ(ok->additional_fields->at("EASY_TO_BORROW"), "true");
  // A non-string symbol and text that is not JSON both fail instead of giving a partial record.
  EXPECT_FALSE(decode_instrument_answer(R"({"symbol":1})").ok());
  EXPECT_FALSE(decode_instrument_answer("not json").ok());
}

TEST(SubscriptionBodies, CompactSortedAndTwoDepthEntriesPerSymbol) {
  // Bodies are compact JSON with no spaces, and an empty symbol list still yields an empty array.
  EXPECT_EQ(instrument_symbols_body({"AAPL", "BRK.B"}), R"({"instruments":["AAPL","BRK.B"]})");
  EXPECT_EQ(instrument_symbols_body({}), R"({"instruments":[]})");
  EXPECT_EQ(symbols_change_body({"AAPL"}, {}), R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})");
  // Each symbol expands into two depth entries, ORDER then COMPOSITE_REGIONAL, with keys in sorted
  // order. Removals use the same shape.
  EXPECT_EQ(depth_change_body({"AAPL"}, {}),
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},)"
            R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],"symbolsToRemove":[]})");
  EXPECT_EQ(depth_change_body({}, {"X"}),
            R"({"symbolsToAdd":[],"symbolsToRemove":[{"modelFilter":"ORDER","symbol":"X"},)"
            R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"X"}]})");
}

}  // namespace
}  // namespace lodestar::dxtrade
