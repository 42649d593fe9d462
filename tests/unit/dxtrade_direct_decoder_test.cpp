// The direct decoder (straight from the bytes) against the DOM decoder: the
// same messages for every text, and the direct one really taking the texts the
// platform sends (a decoder that declined everything would also "agree").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxtrade_message_diff.hpp"
#include "lodestar/dxtrade/envelope_decoders.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

using testing_support::kinds;
using testing_support::same_frame;

// The expected result of decode_envelope_direct on its own; either way, the full frame parse must
// still match the DOM decoder.
enum class Direct { Decodes, Declines };

// One envelope and the outcome expected of the direct decoder; the name is used only for printing.
struct Case {
  const char* name;
  std::string text;  // one envelope
  Direct direct;
};

// Prints a failing case by its name instead of by its long JSON text.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DirectMatchesDom : public testing::TestWithParam<Case> {};

// Each text is decoded four ways. The DOM decoder gives the reference. parse_atmosphere_frame runs
// once on a plain copy and once on a buffer with spare capacity. decode_envelope_direct is called
// by itself to see whether it accepts or declines.
TEST_P(DirectMatchesDom, SameMessagesAndDecodedDirectlyWhenExpected) {
  const Case& c = GetParam();
  testing::internal::CaptureStderr();  // MESSAGE prints its rejections
  const AtmosphereFrame reference = parse_atmosphere_frame_dom(c.text);
  const AtmosphereFrame copied = parse_atmosphere_frame(c.text);
  std::string in_place = c.text;
  // The reserve leaves at least kDirectReadAhead bytes beyond the text, and the second argument on
  // the next line passes that larger capacity to the parser.
  in_place.reserve(in_place.size() + kDirectReadAhead);
  const AtmosphereFrame read_in_place = parse_atmosphere_frame(in_place, in_place.capacity());
  // Here the second argument equals the text length, so no spare room past the end is offered;
  // has_value tells a decoded message from a decline.
  const bool decoded = decode_envelope_direct(c.text, c.text.size()).has_value();
  // The captured output is thrown away; capturing only keeps the run quiet.
  testing::internal::GetCapturedStderr();

  // On a mismatch, kinds lists the message types each side produced, so the failure shows which
  // part differed.
  EXPECT_TRUE(same_frame(copied, reference))
      << "direct [" << kinds(copied) << "] reference [" << kinds(reference) << "]";
  EXPECT_TRUE(same_frame(read_in_place, reference));
  // Without this check, a direct decoder that declined every text would pass, since each decline
  // falls back to the DOM result.
  EXPECT_EQ(decoded, c.direct == Direct::Decodes) << "reference [" << kinds(reference) << "]";
}

// One full order record. It is reused in several cases and repeated 6000 times in the
// large-message test.
const std::string kOrder =
    R"({"account":"A1","orderId":5000101,"orderCode":"O-1","version":1,"clientOrderId":"web-3f1c",)"
    R"("legCount":1,"type":"LIMIT","instrument":"MSFT","status":"WORKING","finalStatus":false,)"
    R"("side":"BUY","tif":"DAY","timeInForce":"DAY","quantity":20,"limitPrice":402.5,)"
    R"("filledQuantity":0,"remainingQuantity":20,"createdTime":1709562600000,)"
    R"("modifiedTime":1709562601000,"legs":[{"instrument":"MSFT","positionEffect":"OPENING",)"
    R"("price":402.5,"legRatio":1,"quantity":20,"filledQuantity":0,"remainingQuantity":20,)"
    R"("averagePrice":0}]})";

// The account is pasted into the JSON unquoted. The default 1001 becomes a number, and a string id
// must be passed already quoted, as R"("ACC-9")" is below.
std::string envelope(const std::string& type, const std::string& body,
                     const std::string& account = "1001") {
  return R"({"type":")" + type + R"(","accountId":)" + account + R"(,"body":)" + body + "}";
}

// Builds depth nested empty arrays: nested(3) is "[[[]]]". The 127 and 128 cases below sit on
// either side of the direct decoder's depth limit.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The first group must decode directly and the second must be declined. In both groups the
// frame-level result must equal the DOM reference.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, DirectMatchesDom,
    testing::Values(
        // What the platform sends, every type the direct decoder reads.
        Case{"orders", envelope("ORDERS", "[" + kOrder + "]"), Direct::Decodes},
        Case{"orders filled in from other fields",
             envelope("ORDERS",
                      R"([{"quantity":-5,"timeInForce":"GTC","createdTime":0,"lastFillTime":1999,)"
                      R"("instruments":{"MSFT":{"id":1},"AAPL":{"id":2.0}}},{"quantity":0}])",
                      R"("ACC-9")"),
             Direct::Decodes},
        Case{"body before type, account id last",
             R"({"body":[)" + kOrder + R"(],"type":"ORDERS","accountId":7})", Direct::Decodes},
        Case{"array envelope", R"(["ORDERS",7,[]])", Direct::Decodes},
        Case{"array envelope without body", R"(["ACCOUNT_SWITCHED"])", Direct::Decodes},
        Case{"order in positional form", envelope("ORDERS", R"([["A1",42,"C",3]])"),
             Direct::Decodes},
        Case{
            "numbers as the DOM keeps them",
            envelope(
                "ORDERS",
                R"([{"orderId":18446744073709551615,"orderChainId":-0,"version":-9223372036854775808},)"
                R"({"orderId":123456789012345678901234,"orderChainId":1.5e-7,"quantity":1E2},)"
                R"({"orderId":-1.0,"orderChainId":1e-400,"limitPrice":"NaN","legs":[]}])"),
            Direct::Decodes},
        Case{"escapes in strings",
             envelope(
                 "ORDERS",
                 R"([{"orderCode":"O\"1\\\/\b\f\n\r\t","instrument":"\u00e9\ud83d\ude00\u0000"}])"),
             Direct::Decodes},
        Case{
            "unknown keys of every shape",
            envelope("POSITIONS",
                     R"([{"uid":"P1","x":{"a":[1,{"b":null}],"a":2},"y":[true,false],"z":"\u0041",)"
                     R"("takeProfit":{"price":1.0,"n":[1,-2]},"stopLoss":null,"quantity":-3}])"),
            Direct::Decodes},
        Case{"accounts",
             envelope("ACCOUNTS", R"({"currentAccount":{"id":101},"availableAccounts":)"
                                  R"([{"id":101,"paperMoney":true,"tradeAssetTypes":["STOCK"]},)"
                                  R"({"id":"102","currency":"USD"}]})"),
             Direct::Decodes},
        Case{"account switched", envelope("ACCOUNT_SWITCHED", R"({"accountId":"A2","x":1})"),
             Direct::Decodes},
        Case{"account switched, number id", envelope("ACCOUNT_SWITCHED", R"({"accountId":42})"),
             Direct::Decodes},
        Case{"metrics", envelope("ACCOUNT_METRICS", R"({"allMetrics":{"equity":1.5,"openPl":-2}})"),
             Direct::Decodes},
        Case{"instruments",
             envelope("INSTRUMENTS", R"([{"id":2001,"symbol":"AAPL","precision":2,"open":true,)"
                                     R"("additionalFields":{"EASY_TO_BORROW":"true"}}])"),
             Direct::Decodes},
        Case{"quotes and a quote without symbol",
             envelope("QUOTE", R"([{"bid":1},{"symbol":"A","bid":1.5,"markPrice":2,"date":3}])"),
             Direct::Decodes},
        Case{"trades", envelope("TRADE", R"([{"symbol":"A","last":1.5,"volume":7,"time":3}])"),
             Direct::Decodes},
        Case{"summaries",
             envelope("SUMMARY", R"([{"symbol":"A","dayHigh":"NaN","dayLow":"1.5",)"
                                 R"("dayOpen":null,"prevDayClose":"-INF"}])"),
             Direct::Decodes},
        Case{
            "ladder",
            envelope(
                "LADDER",
                R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,)"
                R"("size":2,"marketMakerTOs":[{"exchangeCode":"Q","size":1},{"exchangeCode":"Z"}]}]}])"),
            Direct::Decodes},
        Case{"time and sale",
             envelope("TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,)"
                                       R"("price":2,"size":3,"type":"R"}]}])"),
             Direct::Decodes},
        Case{"locate destinations",
             envelope("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["L-A","L-B"]})"),
             Direct::Decodes},
        Case{"locate orders",
             envelope("SHORT_LOCATE_ORDER",
                      R"([{"orderId":7001,"createdTime":1709562600000,)"
                      R"("state":"LOCATE_FILLED","offerQuantity":5,"expiresIn":0}])"),
             Direct::Decodes},
        Case{"locate update",
             envelope("SHORT_LOCATE_QUOTE", R"({"requestId":"R1","quantity":200,)"
                                            R"("rate":0.01,"createdTime":1000})"),
             Direct::Decodes},
        Case{"routes",
             envelope("ZIRA_DEFAULT_BROKERAGE_ROUTING",
                      R"({"defaultRoutes":{"1001":{"STOCK":"SMART"},"1002":{}}})"),
             Direct::Decodes},
        Case{"settings", envelope("USER_SETTINGS", R"({"settings":{"a":"1","b":""}})"),
             Direct::Decodes},
        Case{"nesting at the limit", R"({"type":"ORDERS","x":)" + nested(127) + R"(,"body":[]})",
             Direct::Decodes},

        // Left to the DOM decoder, which gives Unknown or drops the part.
        Case{"nesting past the limit", R"({"type":"ORDERS","x":)" + nested(128) + R"(,"body":[]})",
             Direct::Declines},
        Case{"duplicate key in an order", envelope("ORDERS", R"([{"side":"BUY","side":"SELL"}])"),
             Direct::Declines},
        Case{"duplicate unknown key", envelope("ORDERS", R"([{"x":1,"x":2}])"), Direct::Declines},
        Case{"duplicate envelope key", R"({"type":"ORDERS","body":[],"body":[]})",
             Direct::Declines},
        Case{"wrong type in a record", envelope("POSITIONS", R"([{"quantity":"3"}])"),
             Direct::Declines},
        Case{"float where an integer belongs", envelope("ORDERS", R"([{"version":1.0}])"),
             Direct::Declines},
        Case{"integer beyond int64", envelope("ORDERS", R"([{"version":9223372036854775808}])"),
             Direct::Declines},
        Case{"null in a defaulted list", envelope("ACCOUNTS", R"({"availableAccounts":null})"),
             Direct::Declines},
        Case{"unknown type", envelope("NOPE", R"([1])"), Direct::Declines},
        Case{"order rejections",
             envelope("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":)"
                                 R"({"orderStatus":"REJECTED","rejectReason":"r","symbol":"S"}}])"),
             Direct::Declines},
        Case{"metrics absent", envelope("ACCOUNT_METRICS", "{}"), Direct::Declines},
        Case{"locate update without id", envelope("SHORT_LOCATE_STATUS", R"({"status":"TIMEOUT"})"),
             Direct::Declines},
        Case{"escaped key", R"({"t\u0079pe":"ORDERS","body":[]})", Direct::Declines},
        Case{"lone surrogate", envelope("ORDERS", R"([{"orderCode":"\udc00"}])"), Direct::Declines},
        Case{"number out of range", envelope("ORDERS", R"([{"quantity":1e400}])"),
             Direct::Declines},
        Case{"leading zero", envelope("ORDERS", R"([{"quantity":01}])"), Direct::Declines},
        Case{"trailing comma", envelope("ORDERS", R"([{"quantity":1},])"), Direct::Declines},
        Case{"garbage after a key", R"({"type"x:"ORDERS","body":[]})", Direct::Declines},
        Case{"garbage after a string", R"({"type":"ORDERS"x,"body":[]})", Direct::Declines},
        Case{"text after the envelope", R"({"type":"ORDERS","body":[]} x)", Direct::Declines},
        Case{"no type", R"({"body":[]})", Direct::Declines},
        Case{"four array elements", R"(["ORDERS",1,[],2])", Direct::Declines},
        // Found by the differential fuzz target.
        Case{"string value followed by a colon, brackets unmatched",
             envelope("ORDERS", R"([{"a":"b":1,"q":{"M":1}]}])"), Direct::Declines}));

// Messages far larger than the parser keeps between calls: read element by
// element, and as a received text whose pages are handed back while it is
// read. A bad last element must still reach the DOM decoder with the text
// whole (it gives Unknown with the body as sent).
TEST(DirectDecoder, LargeMessagesMatchDom) {
  // The 6000 orders are joined with commas and the closing bracket is left off, so each body below
  // can add its own ending.
  std::string orders = "[";
  for (int i = 0; i < 6000; ++i) {
    if (i > 0) orders += ",";
    orders += kOrder;
  }
  // All four bodies share the same long, valid start and differ only at the end, so any failure
  // appears after most of the text has been read.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"orders", orders + "]"},
      {"bad last order", orders + R"(,{"side":1}])"},
      {"duplicate key in the last order", orders + R"(,{"side":"BUY","side":"BUY"}])"},
      {"invalid JSON at the end", orders + R"(,{"side":"BUY"]])"},
  };
  for (const auto& [name, body] : bodies) {
    const std::string one = envelope("ORDERS", body);
    // Wraps the envelope as length, '|', envelope: an envelope of 1234567 bytes becomes
    // "1234567|{...}".
    const std::string text = std::to_string(one.size()) + "|" + one;
    // Requires more than 1048576 bytes; a smaller text would not reach the large-message path this
    // test is about.
    ASSERT_GT(text.size(), 1u << 20);
    const AtmosphereFrame reference = parse_atmosphere_frame_dom(text);
    EXPECT_TRUE(same_frame(parse_atmosphere_frame(text), reference)) << name;
    // A separate copy gets spare capacity and is moved into parse_received_frame, which takes
    // ownership. The text variable stays whole for the checks on later loop passes.
    std::string received = text;
    received.reserve(received.size() + kDirectReadAhead);
    const AtmosphereFrame consumed = parse_received_frame(std::move(received));
    EXPECT_TRUE(same_frame(consumed, reference))
        << name << ": [" << kinds(consumed) << "] vs [" << kinds(reference) << "]";
  }
  // The clean body is decoded directly once more, to show the large path really decodes it rather
  // than declining to the DOM decoder.
  const std::string one = envelope("ORDERS", orders + "]");
  ASSERT_TRUE(decode_envelope_direct(one, one.size()).has_value());
  // std::get throws if the result is not msg::Orders, and all 6000 records must come through.
  EXPECT_EQ(std::get<msg::Orders>(*decode_envelope_direct(one, one.size())).orders.size(), 6000u);
}

}  // namespace
}  // namespace lodestar::dxtrade
