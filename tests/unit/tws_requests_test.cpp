// Outgoing TWS messages: the exact bytes for server version 176.
#include <gtest/gtest.h>

#include <string>

#include "lodestar/tws/requests.hpp"
#include "tws_samples.hpp"

using namespace lodestar::tws;
using samples::framed;
using samples::nul;

namespace {

// Baseline market order that tests copy and change in one field, so any difference in the bytes
// comes from that field.
Order market_buy_100() {
  Order o;
  o.action = "BUY";
  o.total_quantity = 100;
  o.order_type = "MKT";
  o.tif = "DAY";
  o.account = "DU1234567";
  return o;
}

}  // namespace

TEST(TwsRequests, EncodeToTheReferenceBytes) {
  // Differs from the market order in action, quantity, type, a limit price and time in force.
  // kV12Limit carries 250.5 in the field that is empty for the market order.
  Order limit;
  limit.action = "SELL";
  limit.total_quantity = 50;
  limit.order_type = "LMT";
  limit.lmt_price = 250.5;
  limit.tif = "GTC";
  limit.account = "DU1234567";

  struct Case {
    const char* name;
    TwsResult<std::string> bytes;
    std::string_view pipes;
  };
  // REQ_EXECUTIONS with a default filter writes all filter fields empty. Setting account and time
  // fills just the first two of them.
  const Case cases[] = {
      {"START_API", encode_start_api(2001), "71|2|2001||"},
      {"REQ_IDS", encode_req_ids(), "8|1|1|"},
      {"REQ_MANAGED_ACCTS", encode_req_managed_accounts(), "17|1|"},
      {"REQ_ACCOUNT_SUMMARY",
       encode_req_account_summary(9001, "All", "NetLiquidation,TotalCashValue,$LEDGER:ALL"),
       "62|1|9001|All|NetLiquidation,TotalCashValue,$LEDGER:ALL|"},
      {"CANCEL_ACCOUNT_SUMMARY", encode_cancel_account_summary(9001), "63|1|9001|"},
      {"REQ_POSITIONS", encode_req_positions(), "61|1|"},
      {"CANCEL_POSITIONS", encode_cancel_positions(), "64|1|"},
      {"REQ_ALL_OPEN_ORDERS", encode_req_all_open_orders(), "16|1|"},
      {"REQ_PNL", encode_req_pnl(9002, "DU1234567", ""), samples::kV17Request},
      {"CANCEL_PNL", encode_cancel_pnl(9002), "93|9002|"},
      {"REQ_CONTRACT_DATA", encode_req_contract_data(9003, Contract::stock("TSLA")),
       samples::kV15Request},
      {"REQ_MATCHING_SYMBOLS", encode_req_matching_symbols(9004, "TSLA"), samples::kV16Request},
      {"PLACE_ORDER market", encode_place_order(5, Contract::stock("AAPL"), market_buy_100()),
       samples::kV12Market},
      {"PLACE_ORDER limit", encode_place_order(6, Contract::stock("AAPL"), limit),
       samples::kV12Limit},
      {"CANCEL_ORDER", encode_cancel_order(41), samples::kV14Request},
      {"REQ_EXECUTIONS all", encode_req_executions(9005, {}), "7|3|9005|0|||||||"},
      {"REQ_EXECUTIONS today",
       encode_req_executions(9006,
                             [] {
                               // Built in an immediately invoked lambda so the table entry stays a
                               // single expression.
                               ExecutionFilter f;
                               f.account = "DU1234567";
                               f.time = "20250415 00:00:00";
                               return f;
                             }()),
       "7|3|9006|0|DU1234567|20250415 00:00:00|||||"},
  };
  // value() is read only after ASSERT_TRUE confirmed the result succeeded.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.bytes.ok()) << c.name;
    EXPECT_EQ(c.bytes.value(), framed(nul(c.pipes))) << c.name;
  }
  // The two reference frames given as hex.
  EXPECT_EQ(encode_start_api(2001).value(),
            std::string("\x00\x00\x00\x0b\x37\x31\x00\x32\x00\x32\x30\x30\x31\x00\x00", 15));
  // The first four bytes are the length: 8 for the 8-byte payload "4|1|41||".
  EXPECT_EQ(encode_cancel_order(41).value(),
            std::string("\x00\x00\x00\x08\x34\x00\x31\x00\x34\x31\x00\x00", 12));
}

// The market-order payload has 115 NUL-ended fields. Switching DAY to IOC changes only the
// time-in-force field.
TEST(TwsRequests, PlaceOrderHas115FieldsAndOnlyTifVariesForIoc) {
  auto day = encode_place_order(5, Contract::stock("AAPL"), market_buy_100());
  auto ioc_order = market_buy_100();
  ioc_order.tif = "IOC";
  auto ioc = encode_place_order(5, Contract::stock("AAPL"), ioc_order);
  ASSERT_TRUE(day.ok() && ioc.ok());
  // substr(4) drops the length prefix, so each NUL counted ends one field.
  const std::string payload = day.value().substr(4);
  EXPECT_EQ(std::count(payload.begin(), payload.end(), '\0'), 115);
  std::string want = samples::nul(samples::kV12Market);
  // Searching with NULs on both sides matches DAY only as a whole field. The replacement has the
  // same length, so the frame length stays right.
  const auto at = want.find(nul("|DAY|"));
  ASSERT_NE(at, std::string::npos);
  want.replace(at, 5, nul("|IOC|"));
  EXPECT_EQ(ioc.value(), framed(want));

  // Fractional quantities are written as plain decimals.
  auto half = market_buy_100();
  // 0.5 must appear between action and order type, with no exponent or padding.
  half.total_quantity = 0.5;
  EXPECT_NE(encode_place_order(5, Contract::stock("AAPL"), half).value().find(nul("|BUY|0.5|MKT|")),
            std::string::npos);
}

// Encoders return an Invalid error instead of bytes when a text field holds non-ASCII bytes,
// control bytes or a NUL.
TEST(TwsRequests, TextOutsidePrintableAsciiIsRefusedBeforeSending) {
  auto symbol = encode_req_matching_symbols(1, "caf\xC3\xA9");
  ASSERT_FALSE(symbol.ok());
  EXPECT_EQ(symbol.error().kind, TwsError::Kind::Invalid);
  EXPECT_FALSE(encode_place_order(1, Contract::stock("AA\nPL\x01"), market_buy_100()).ok());
  // The explicit length keeps the embedded NUL inside the view, where it would otherwise split the
  // field on the wire.
  EXPECT_FALSE(encode_req_pnl(1, std::string_view("DU1\0", 4), "").ok());
}
