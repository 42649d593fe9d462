// Atmosphere frame splitting and the message envelope.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

// Both constants have the shape of tracking ids: groups of hex digits joined by dashes.
const std::string kId = "c5d0e3b0-1a2b-4c3d-8e9f-0123456789ab";
const std::string kId2 = "ffffffff-0000-4000-8000-aaaaaaaaaaaa";

// "len|payload" with len in UTF-16 code units, as the server counts.
std::string framed(const std::string& payload) {
  std::size_t units = 0;
  for (unsigned char c : payload) {
    // Converts UTF-8 bytes to UTF-16 units. Continuation bytes (10xxxxxx) add nothing. Lead bytes
    // of 0xF0 and above start characters needing a surrogate pair and count 2, and every other
    // lead byte counts 1. So kEmoji's 4 bytes give 2 and kAccent's 2 bytes give 1.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return std::to_string(units) + "|" + payload;
}

std::string switched(const std::string& account) {
  // The account text is pasted unescaped, so it must not hold a quote or backslash.
  return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + account + R"("}})";
}

// Kind plus the field that tells messages apart in these tables.
std::string describe(const DxTradeMessage& m) {
  std::string text = kind_name(m);
  if (auto* s = std::get_if<msg::AccountSwitched>(&m)) text += " " + s->account_id;
  if (auto* o = std::get_if<msg::Orders>(&m)) text += " " + o->account_id;
  // Unknown messages add their type and dumped raw body, so an absent body shows as "null".
  if (auto* u = std::get_if<msg::Unknown>(&m)) text += " " + u->msg_type + " " + u->raw.dump();
  return text;
}

// Each case holds the input text, the expected tracking id, and the describe() strings of the
// messages in order.
struct FrameCase {
  const char* name;
  std::string text;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
};

class FrameTable : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, SplitsIntoTrackingIdAndMessages) {
  const FrameCase& c = GetParam();
  AtmosphereFrame frame = parse_atmosphere_frame(c.text);
  EXPECT_EQ(frame.tracking_id, c.tracking_id);
  std::vector<std::string> got;
  for (const auto& m : frame.messages) got.push_back(describe(m));
  EXPECT_EQ(got, c.messages);
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units
const std::string kAccent = "\xC3\xA9";         // U+00E9: 2 bytes, 1 unit

// These cases set the following rules. A prefix that matches the payload's UTF-16 length splits
// exactly, even with bars inside strings. A prefix that is wrong or huge makes the parser fall
// back to splitting on bars, which loses envelopes holding a bar or glued to a following prefix. A
// bare hex id becomes the tracking id, and only the first one counts. An envelope missing a text
// type, having duplicate keys, having trailing text or being an array of four elements is dropped.
// The lambda names each test by its name field.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTable,
    testing::Values(
        FrameCase{"TrackingIdOnly", kId, kId, {}},
        FrameCase{"PrefixedEnvelope", framed(switched("A1")), std::nullopt, {"AccountSwitched A1"}},
        FrameCase{"WrongPrefixFallsBackToSplit",
                  "999|" + switched("A1"),
                  std::nullopt,
                  {"AccountSwitched A1"}},
        FrameCase{"UnprefixedEnvelope", switched("A1"), std::nullopt, {"AccountSwitched A1"}},
        FrameCase{"NonHexIdIsDropped", "c5d0e3b0-1a2b-4c3d-8e9f-0123456789ag", std::nullopt, {}},
        FrameCase{"SecondIdIsDropped", kId + "|" + kId2, kId, {}},
        FrameCase{"DigitsOnly", "12345", std::nullopt, {}},
        FrameCase{"Empty", "", std::nullopt, {}}, FrameCase{"BarsOnly", "|||", std::nullopt, {}},
        FrameCase{"HandshakeStyle", kId + "|60000|X|", kId, {}},
        FrameCase{"PrefixedHandshake", framed(kId + "|60000|X|"), kId, {}},
        FrameCase{
            "UnknownType", R"({"type":"NOPE","body":[1]})", std::nullopt, {"Unknown NOPE [1]"}},
        FrameCase{"NoTypeIsDropped", R"({"body":{}})", std::nullopt, {}},
        FrameCase{"TypeNotTextIsDropped", R"({"type":5,"body":{}})", std::nullopt, {}},
        FrameCase{"DuplicateEnvelopeKeyIsDropped",
                  R"({"type":"NOPE","type":"NOPE","body":1})",
                  std::nullopt,
                  {}},
        FrameCase{"NoBodySwitchGivesEmptyId",
                  R"({"type":"ACCOUNT_SWITCHED"})",
                  std::nullopt,
                  {"AccountSwitched "}},
        FrameCase{
            "NoBodyOrdersIsUnknown", R"({"type":"ORDERS"})", std::nullopt, {"Unknown ORDERS null"}},
        FrameCase{"NumericAccountId",
                  R"({"type":"ORDERS","accountId":1001,"body":[]})",
                  std::nullopt,
                  {"Orders 1001"}},
        FrameCase{"NullAccountId",
                  R"({"type":"ORDERS","accountId":null,"body":[]})",
                  std::nullopt,
                  {"Orders "}},
        FrameCase{"ArrayEnvelope",
                  R"(["ACCOUNT_SWITCHED",null,{"accountId":"A2"}])",
                  std::nullopt,
                  {"AccountSwitched A2"}},
        FrameCase{"ArrayEnvelopeTypeOnly", R"(["ORDERS"])", std::nullopt, {"Unknown ORDERS null"}},
        FrameCase{"ArrayEnvelopeFourElements", R"(["ORDERS",1,[],0])", std::nullopt, {}},
        FrameCase{"EmptyArrayEnvelope", "[]", std::nullopt, {}},
        FrameCase{"SurroundingSpaceAllowed",
                  " \n" + switched("A1") + " \t",
                  std::nullopt,
                  {"AccountSwitched A1"}},
        FrameCase{"TrailingTextIsDropped", switched("A1") + "x", std::nullopt, {}},
        // Batched envelopes: every one is decoded, in order.
        FrameCase{"BatchedEnvelopes",
                  framed(switched("A1")) + framed(switched("A2")) + framed(switched("A3")),
                  std::nullopt,
                  {"AccountSwitched A1", "AccountSwitched A2", "AccountSwitched A3"}},
        FrameCase{
            "BarInsideString", framed(switched("A|B")), std::nullopt, {"AccountSwitched A|B"}},
        FrameCase{"BarInsideStringUnprefixedIsLost", switched("A|B"), std::nullopt, {}},
        FrameCase{"LengthsCountUtf16Units",
                  framed(switched(kEmoji + kAccent)) + framed(switched("A2")),
                  std::nullopt,
                  {"AccountSwitched " + kEmoji + kAccent, "AccountSwitched A2"}},
        FrameCase{"LengthSplittingASurrogatePairFallsBack",
                  // the count ends between the two units of the emoji
                  std::to_string(switched("").size() - 3 + 1) + "|" + switched(kEmoji),
                  std::nullopt,
                  {"AccountSwitched " + kEmoji}},
        FrameCase{"IdThenBatchedEnvelopes",
                  framed(kId + "|60000|X|") + framed(switched("A1")) + framed(switched("A2")),
                  kId,
                  {"AccountSwitched A1", "AccountSwitched A2"}},
        // A later prefix that does not fit: the rest is split as before.
        FrameCase{"BadSecondPrefix",
                  framed(switched("A1")) + "999|" + switched("A2"),
                  std::nullopt,
                  {"AccountSwitched A1", "AccountSwitched A2"}},
        // A first prefix that does not fit: the whole text is split as before,
        // so the envelope glued to the next prefix is lost.
        FrameCase{"BadFirstPrefix",
                  "5|" + switched("A1") + framed(switched("A2")),
                  std::nullopt,
                  {"AccountSwitched A2"}},
        FrameCase{"HugePrefix",
                  "99999999999999999999999|" + switched("A1"),
                  std::nullopt,
                  {"AccountSwitched A1"}},
        FrameCase{"ZeroLengthPayloads",
                  "0|0|" + framed(switched("A1")),
                  std::nullopt,
                  {"AccountSwitched A1"}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(FrameTest, PrefixCountedInBytesStillDecodesALoneEnvelope) {
  // A server counting bytes instead of units overshoots: no boundary, so the
  // plain split still finds the single envelope.
  std::string payload = switched(kEmoji);
  // payload.size() counts 4 bytes for the emoji where the server would count 2 units, so the
  // prefix overshoots the payload by 2.
  AtmosphereFrame frame = parse_atmosphere_frame(std::to_string(payload.size()) + "|" + payload);
  ASSERT_EQ(frame.messages.size(), 1u);
  EXPECT_EQ(describe(frame.messages[0]), "AccountSwitched " + kEmoji);
}

// The message comes out as Unknown, and its raw body keeps only the last of the duplicated "a"
// keys. Duplicates at the envelope level, by contrast, drop the whole message.
TEST(FrameTest, UnknownRawKeepsTheBodyAsAPlainReaderWould) {
  AtmosphereFrame frame =
      parse_atmosphere_frame(R"({"type":"USER_SETTINGS","body":{"settings":{"a":"1","a":"2"}}})");
  ASSERT_EQ(frame.messages.size(), 1u);
  auto* unknown = std::get_if<msg::Unknown>(&frame.messages[0]);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->raw.dump(), R"({"settings":{"a":"2"}})");
}

struct ValueTextCase {
  const char* json;
  const char* text;
};

// Null becomes empty text and strings lose their quotes. Numbers and booleans appear as written,
// arrays and objects as compact JSON, and a duplicated key keeps its last value.
TEST(ValueToStringTest, RendersEachJsonType) {
  const ValueTextCase cases[] = {
      {"null", ""},
      {"1234567", "1234567"},
      {"-7", "-7"},
      {"1.5", "1.5"},
      {R"("A1")", "A1"},
      {"true", "true"},
      {R"([1,"a"])", R"([1,"a"])"},
      {R"({"b":{"c":null}})", R"({"b":{"c":null}})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
  };
  for (const auto& c : cases) {
    // parse_json returns an empty optional on failure, and ASSERT stops before it is dereferenced.
    std::optional<Json> v = parse_json(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(value_to_string(*v), c.text) << c.json;
  }
}

TEST(FrameTest, NestingBeyond128LevelsIsDroppedInsteadOfExhaustingTheStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The envelope object is the first level.
  auto unknown = [&](std::size_t body_depth) {
    // The envelope object is level one. Thus 127 body arrays reach 128 levels and pass, while 128
    // arrays reach 129 and the message is dropped.
    return parse_atmosphere_frame(R"({"type":"NOPE","body":)" + nested(body_depth) + "}").messages;
  };
  EXPECT_EQ(unknown(127).size(), 1u);
  EXPECT_TRUE(unknown(128).empty());
  // At 200000 levels the limit must stop parsing before deep recursion exhausts the stack.
  EXPECT_TRUE(unknown(200000).empty());
  const std::string deep_id =
      R"({"type":"ORDERS","accountId":)" + nested(200000) + R"(,"body":[]})";
  // The depth limit also applies to accountId, not only to the body.
  EXPECT_TRUE(parse_atmosphere_frame(deep_id).messages.empty());
  // Brackets inside strings do not count.
  const std::string text =
      R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + std::string(300, '[') + R"(\"\\"}})";
  // The 300 brackets and the escaped quote and backslash inside a string must neither count toward
  // depth nor end the string early.
  EXPECT_EQ(parse_atmosphere_frame(text).messages.size(), 1u);
}

}  // namespace
}  // namespace lodestar::dxtrade
