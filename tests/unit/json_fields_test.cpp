/*
 * Tests the JSON layer that decoders build on: parse_json and its error text, the marking and
 * stripping of objects that repeat a key, the value rules for each type, the NaN-as-none helpers,
 * and FieldReader. FieldReader reads one record either from an object by key or from an array by
 * position. A parsed value keeps its duplicate-key marks on the very object that repeats a key, so
 * a decoder can refuse just that record. strip_duplicate_marks and rule::raw drop the marks and
 * keep the last value.
 */
#include "lodestar/core/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lodestar {
namespace {

// On a parse failure this fails the test with the reader's error text, then returns a default Json
// so the calling test can go on.
Json parsed(std::string_view text) {
  std::string error;
  auto v = parse_json(text, &error);
  EXPECT_TRUE(v.has_value()) << text << ": " << error;
  return v.value_or(Json());
}

TEST(ParseJson, SyntaxErrorsCarryTheReaderText) {
  // Each text is malformed in a different way: empty input, truncation, a trailing comma, text
  // after the value, a bare NaN, and two values in a row, among others.
  for (const char* text : {"", "{", "{\"a\":1,}", "[1] x", "NaN", "{\"a\":1}{}", "\"\xff\""}) {
    std::string error;
    EXPECT_FALSE(parse_json(text, &error)) << text;
    // Only the "parse_error" marker is checked, so the rest of the message may vary.
    EXPECT_NE(error.find("parse_error"), std::string::npos) << error;
  }
}

TEST(ParseJson, MarksExactlyTheObjectsThatRepeatAKey) {
  EXPECT_TRUE(has_duplicate_keys(parsed(R"({"a":1,"a":2})")));
  EXPECT_TRUE(has_duplicate_keys(parsed(R"({"a":1,"\u0061":2})")));  // equal after unescaping
  // The same key in separate objects, including separate array elements, is no duplicate.
  EXPECT_FALSE(has_duplicate_keys(parsed(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})")));

  // The mark sits only on the object that repeats a key. The outer object and its siblings report
  // false even though a descendant has a duplicate.
  Json nested = parsed(R"({"x":[{"k":1},{"k":1,"k":2}],"y":{"k":3}})");
  EXPECT_FALSE(has_duplicate_keys(nested));
  EXPECT_FALSE(has_duplicate_keys(nested["x"][0]));
  EXPECT_TRUE(has_duplicate_keys(nested["x"][1]));
  EXPECT_FALSE(has_duplicate_keys(nested["y"]));
}

TEST(ParseJson, StrippedValueKeepsTheLastDuplicate) {
  // Stripping works at every depth and keeps the last value of each repeated key.
  Json v = strip_duplicate_marks(parsed(R"({"a":1,"b":[{"c":1,"c":"last"}],"a":2})"));
  EXPECT_EQ(v.dump(), R"({"a":2,"b":[{"c":"last"}]})");
}

TEST(ParseJson, KeepsNumberKinds) {
  // Non-negative integers come back unsigned and negative ones signed. 18446744073709551615 is the
  // largest uint64, so it still fits as unsigned, while 1e20 has an exponent and is read as a
  // float.
  Json v = parsed(R"([12345,-1,1.5,18446744073709551615,1e20])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_float());
  // Refused outright instead of being turned into infinity.
  EXPECT_FALSE(parse_json("1e400")) << "out of double range";
}

// One value rule applied to one JSON text: whether it accepts, and what it gives.
struct RuleCase {
  const char* json;
  bool accepted;
  std::string expected;  // printed form of the decoded value
};

// Runs the rule on each case with a value-initialised output. The printed value is compared only
// when the rule accepted as expected; on refusal the output is not checked.
template <class T>
void check_rule(const char* name, bool (*rule)(const Json&, T&),
                std::function<std::string(const T&)> print, const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) {
    T out{};
    const bool ok = rule(parsed(c.json), out);
    EXPECT_EQ(ok, c.accepted) << name << " of " << c.json;
    if (ok && c.accepted) {
      EXPECT_EQ(print(out), c.expected) << name << " of " << c.json;
    }
  }
}

TEST(ValueRules, Integer) {
  // Only JSON integers within int64 pass. 9223372036854775808 is one past the maximum, and 5.0 is
  // refused even though it is whole, as are strings, null and booleans.
  check_rule<std::int64_t>("integer", rule::integer, [](auto v) { return std::to_string(v); },
                           {{"5", true, "5"},
                            {"-5", true, "-5"},
                            {"9223372036854775807", true, "9223372036854775807"},
                            {"-9223372036854775808", true, "-9223372036854775808"},
                            {"9223372036854775808", false, ""},
                            {"18446744073709551615", false, ""},
                            {"1.5", false, ""},
                            {"5.0", false, ""},
                            {"\"5\"", false, ""},
                            {"null", false, ""},
                            {"true", false, ""}});
}

TEST(ValueRules, Int32) {
  // The same check against int32's range: one past either end is refused.
  check_rule<std::int32_t>("int32", rule::int32, [](auto v) { return std::to_string(v); },
                           {{"2147483647", true, "2147483647"},
                            {"-2147483648", true, "-2147483648"},
                            {"2147483648", false, ""},
                            {"-2147483649", false, ""},
                            {"2.0", false, ""}});
}

TEST(ValueRules, Float) {
  // Integers are accepted and widened, which prints as 1.0. Strings are never turned into numbers,
  // not even the text NaN.
  check_rule<double>("float64", rule::float64, [](auto v) { return Json(v).dump(); },
                     {{"1", true, "1.0"},
                      {"-2.5", true, "-2.5"},
                      {"1e300", true, "1e+300"},
                      {"\"1.5\"", false, ""},
                      {"\"NaN\"", false, ""},
                      {"false", false, ""},
                      {"null", false, ""}});
}

TEST(ValueRules, TextAndBool) {
  auto same = [](const std::string& s) { return s; };
  check_rule<std::string>("text", rule::text, same,
                          {{"\"abc\"", true, "abc"}, {"5", false, ""}, {"[]", false, ""}});
  check_rule<bool>("boolean", rule::boolean, [](bool b) { return b ? "true" : "false"; },
                   {{"true", true, "true"},
                    {"false", true, "false"},
                    {"\"true\"", false, ""},
                    {"1", false, ""}});
}

TEST(ValueRules, StringOrNumber) {
  // Anything but null is accepted and given back as text. Strings are kept as they are, and
  // numbers keep their source spelling, except 100000000000000000000, which is too big for uint64,
  // is read as a float and so prints as 1e20. Arrays and objects become compact JSON with keys
  // sorted and only the last duplicate kept.
  check_rule<std::string>("string_or_number", rule::string_or_number,
                          [](const std::string& s) { return s; },
                          {{"\"abc\"", true, "abc"},
                           {"\"\"", true, ""},
                           {"12345", true, "12345"},
                           {"-42", true, "-42"},
                           {"18446744073709551615", true, "18446744073709551615"},
                           {"1.5", true, "1.5"},
                           {"3.0", true, "3.0"},
                           {"1e300", true, "1e300"},
                           {"1.5e-7", true, "1.5e-7"},
                           {"0.00001", true, "0.00001"},
                           {"100000000000000000000", true, "1e20"},
                           {"true", true, "true"},
                           {"[1,\"a\"]", true, "[1,\"a\"]"},
                           {"{\"b\":1,\"a\":null}", true, "{\"a\":null,\"b\":1}"},
                           {"{\"b\":1,\"b\":2}", true, "{\"b\":2}"},
                           {"null", false, ""}});
}

TEST(ValueRules, ListsAndMaps) {
  std::vector<std::string> list;
  EXPECT_TRUE(rule::text_list(parsed(R"(["a","b"])"), list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  // The second element is a number, so the whole list is refused.
  EXPECT_FALSE(rule::text_list(parsed(R"(["a",1])"), list));
  EXPECT_EQ(list.size(), 2u) << "a failed list leaves the output alone";

  // A map needs every value to be a string and no key repeated; an array is refused.
  std::map<std::string, std::string> map;
  EXPECT_TRUE(rule::text_map(parsed(R"({"b":"2","a":"1"})"), map));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(rule::text_map(parsed(R"({"a":1})"), map));
  EXPECT_FALSE(rule::text_map(parsed(R"({"a":"1","a":"2"})"), map));
  EXPECT_FALSE(rule::text_map(parsed(R"(["a"])"), map));
}

TEST(ValueRules, RawDropsDuplicateMarks) {
  Json out;
  // raw accepts any value and drops the marks, keeping the last duplicate, so the output equals a
  // plain parse of the single-key object.
  EXPECT_TRUE(rule::raw(parsed(R"({"p":1,"p":2})"), out));
  EXPECT_EQ(out, Json::parse(R"({"p":2})"));
}

// Only JSON numbers give a value; the string "NaN" and every other kind give nullopt. Going the
// other way, nullopt, infinity and NaN all become null.
TEST(NanAsNone, NumbersOnly) {
  EXPECT_EQ(nan_as_none(parsed("5")), 5.0);
  EXPECT_EQ(nan_as_none(parsed("-0.25")), -0.25);
  for (const char* other : {"\"NaN\"", "\"5\"", "true", "null", "[1]", "{}"}) {
    EXPECT_EQ(nan_as_none(parsed(other)), std::nullopt) << other;
  }
  EXPECT_EQ(nan_as_none_to_json(1.5), Json(1.5));
  EXPECT_TRUE(nan_as_none_to_json(std::nullopt).is_null());
  EXPECT_TRUE(nan_as_none_to_json(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(nan_as_none_to_json(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_EQ(string_or_number_to_json(std::string("7")), Json("7"));
  EXPECT_TRUE(string_or_number_to_json(std::nullopt).is_null());
}

// One field for each FieldReader mode that read_sample uses: optional, required, defaulted and
// NaN-as-none.
struct Sample {
  std::optional<std::string> name;
  std::int64_t count = 0;
  bool flag = false;
  std::optional<double> price;
};

// Chains the four field reads in a fixed order, which is also each field's position in the array
// form. finish gives the verdict, and failed_key names the first key that failed, or a bracketed
// reason for shape problems.
bool read_sample(const Json& v, Sample& s, std::string* failed = nullptr) {
  FieldReader r(v);
  r.optional("name", s.name, rule::text)
      .required("count", s.count, rule::integer)
      .with_default("flag", s.flag, rule::boolean, true)
      .nan_as_none("price", s.price);
  // Errors met during the chain surface only here, after all the fields.
  const bool ok = r.finish();
  if (failed) *failed = r.failed_key();
  return ok;
}

TEST(FieldReader, ObjectForm) {
  Sample s;
  // The unknown "extra" key is ignored, the absent flag takes its default of true, and a price
  // given as the string "NaN" reads as none.
  ASSERT_TRUE(read_sample(parsed(R"({"count":3,"extra":[1],"price":"NaN"})"), s));
  EXPECT_EQ(s.name, std::nullopt);
  EXPECT_EQ(s.count, 3);
  EXPECT_TRUE(s.flag) << "absent defaulted field takes the default";
  EXPECT_EQ(s.price, std::nullopt);

  // A null optional name reads as nullopt, and an explicit false overrides the default of true.
  ASSERT_TRUE(read_sample(parsed(R"({"name":null,"count":1,"flag":false,"price":2})"), s));
  EXPECT_EQ(s.name, std::nullopt);
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.price, 2.0);
}

TEST(FieldReader, FailuresStickToTheFirstKey) {
  struct Case {
    const char* json;
    const char* failed_key;
  };
  // Failures the reader finds itself, not ones from a field rule, are reported with a bracketed
  // reason instead of a key: a repeated key, a top-level value that is neither object nor array,
  // and array elements beyond the four fields.
  for (const auto& c : std::vector<Case>{
           {R"({"name":"x"})", "count"},            // required absent
           {R"({"count":null})", "count"},          // required null goes to the rule
           {R"({"count":1,"flag":null})", "flag"},  // null on a defaulted field
           {R"({"name":5,"count":"x"})", "name"},   // first failure wins
           {R"({"count":1.5})", "count"},           // float is no integer
           {R"({"count":1,"count":1})", "(duplicate key)"},
           {R"("text")", "(not an object or array)"},
           {R"(["n",1,true,null,"extra"])", "(extra array elements)"},
       }) {
    Sample s;
    std::string failed;
    EXPECT_FALSE(read_sample(parsed(c.json), s, &failed)) << c.json;
    EXPECT_EQ(failed, c.failed_key) << c.json;
  }
}

TEST(FieldReader, ArrayFormIsPositional) {
  Sample s;
  // Elements map to fields by position in the order read_sample reads them: name, count, flag,
  // price.
  ASSERT_TRUE(read_sample(parsed(R"(["n",7,false,1.25])"), s));
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.count, 7);
  EXPECT_FALSE(s.flag);
  EXPECT_EQ(s.price, 1.25);

  // Missing trailing elements are absent.
  ASSERT_TRUE(read_sample(parsed(R"([null,8])"), s));
  // A null at position 0 is an absent optional name, and the missing flag takes its default of
  // true.
  EXPECT_EQ(s.name, std::nullopt);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.price, std::nullopt);
}

TEST(FieldReader, DuplicateInsideOneRecordLeavesSiblingsDecodable) {
  // Only the middle record repeats a key.
  Json list = parsed(R"([{"count":1},{"count":2,"count":3},{"count":4}])");
  Sample s;
  // The mark belongs to that record alone, so the records on either side still decode.
  EXPECT_TRUE(read_sample(list[0], s));
  EXPECT_FALSE(read_sample(list[1], s));
  EXPECT_TRUE(read_sample(list[2], s));
  std::vector<Sample> all;
  // list_of fails as a whole when any one element fails.
  EXPECT_FALSE(
      rule::list_of(list, all, [](const Json& v, Sample& out) { return read_sample(v, out); }));
}

}  // namespace
}  // namespace lodestar
