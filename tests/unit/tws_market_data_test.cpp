// Market-data messages of the TWS client: request bytes, reply fields, the
// codes that end a request, and malformed replies.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/requests.hpp"
#include "tws_samples.hpp"

using namespace lodestar::tws;
using samples::framed;
using samples::nul;

namespace {

// Decodes one pipe-notation sample and returns it as message type T. On a decode error or a
// different alternative it records a failure and returns a default T, so the caller's field checks
// fail instead of the test stopping inside std::get.
template <class T>
T decoded(std::string_view pipes) {
  auto m = decode_message(nul(pipes));
  // The streamed text reads error() only when the result failed. The pipe sample is printed so a
  // failing table row can be found.
  EXPECT_TRUE(m.ok()) << pipes << ": " << (m.ok() ? "" : m.error().text);
  if (!m.ok() || !std::holds_alternative<T>(*m)) {
    ADD_FAILURE() << "wrong message for " << pipes;
    return T{};
  }
  return std::get<T>(*m);
}

// Builds a contract identified only by con_id, with symbol and currency left empty. So
// kV21ReqByConId carries 265598 in the id field and blanks where a symbol request has AAPL and
// USD.
Contract by_con_id(std::int64_t con_id) {
  Contract c;
  c.con_id = con_id;
  c.sec_type = "STK";
  c.exchange = "SMART";
  return c;
}

}  // namespace

// Each row pairs an encoder call with the expected payload in pipe notation. The expected frame is
// built with nul and framed, so both the NUL separators and the 4-byte length prefix are compared.
TEST(TwsMarketDataRequests, EncodeToTheReferenceBytes) {
  Contract btc = Contract::stock("BTC", "PAXOS");
  btc.sec_type = "CRYPTO";
  const Contract aapl = Contract::stock("AAPL");
  // bytes holds the result computed while the table is built, so every encoder runs before the
  // first assertion.
  struct Case {
    const char* name;
    TwsResult<std::string> bytes;
    std::string_view pipes;
  };
  const Case cases[] = {
      {"type live", encode_req_market_data_type(1), "59|1|1|"},
      {"type delayed", encode_req_market_data_type(3), "59|1|3|"},
      {"type delayed-frozen", encode_req_market_data_type(4), "59|1|4|"},
      {"by symbol", encode_req_mkt_data(9011, aapl, ""), samples::kV20ReqMktData},
      {"generic ticks", encode_req_mkt_data(9012, aapl, "233,236"), samples::kV20ReqMktDataGeneric},
      {"by conId", encode_req_mkt_data(9013, by_con_id(265598), ""), samples::kV21ReqByConId},
      {"crypto", encode_req_mkt_data(9020, btc, ""), samples::kV21ReqCrypto},
      {"cancel", encode_cancel_mkt_data(9011), "2|2|9011|"},
      {"smart depth", encode_req_mkt_depth(9014, aapl, 5, true), samples::kV27ReqSmartDepth},
      {"direct depth", encode_req_mkt_depth(9015, Contract::stock("AAPL", "ISLAND"), 5, false),
       samples::kV27ReqDirectDepth},
      {"cancel smart depth", encode_cancel_mkt_depth(9014, true), "11|1|9014|1|"},
      {"cancel direct depth", encode_cancel_mkt_depth(9015, false), "11|1|9015|0|"},
      {"tick-by-tick Last", encode_req_tick_by_tick(9016, aapl, "Last"), samples::kV29ReqLast},
      {"tick-by-tick AllLast", encode_req_tick_by_tick(9017, aapl, "AllLast"),
       samples::kV29ReqAllLast},
      {"cancel tick-by-tick", encode_cancel_tick_by_tick(9016), "98|9016|"},
  };
  for (const auto& c : cases) {
    // ASSERT stops at the first encoder that failed, so *c.bytes below is read only from a
    // successful result.
    ASSERT_TRUE(c.bytes.ok()) << c.name;
    EXPECT_EQ(*c.bytes, framed(nul(c.pipes))) << c.name;
  }
  // The framed forms the notes spell out in hex.
  EXPECT_EQ(*encode_req_market_data_type(3), std::string("\0\0\0\x07"
                                                         "59\0"
                                                         "1\0"
                                                         "3\0",
                                                         11));
  // The length prefixes follow from the payload sizes: "2|2|9011|" is 9 bytes, the generic-ticks
  // request is 54 bytes (0x36), and "98|9016|" is 8 bytes.
  EXPECT_EQ(encode_cancel_mkt_data(9011)->substr(0, 4), std::string("\0\0\0\x09", 4));
  EXPECT_EQ(encode_req_mkt_data(9012, aapl, "233,236")->substr(0, 4), std::string("\0\0\0\x36", 4));
  EXPECT_EQ(encode_cancel_tick_by_tick(9016)->substr(0, 4), std::string("\0\0\0\x08", 4));
  // A symbol holding bytes above 0x7F makes the whole request fail rather than produce bytes.
  EXPECT_FALSE(encode_req_mkt_data(1, Contract::stock("\xc3\xa9"), "").ok());
}

// Decodes recorded ticks and checks every field, including the attribute flags, empty sizes and
// the delayed-to-live tick mapping.
TEST(TwsMarketDataReplies, TicksDecodeFieldByField) {
  const auto type = decoded<MarketDataType>(samples::kV23Type);
  EXPECT_EQ(type.req_id, 9012);
  EXPECT_EQ(type.type, 1);
  EXPECT_EQ(decoded<MarketDataType>(samples::kV25Type).type, 3);

  // TickReqParams has no version field. After 81 comes the request id directly, then the min tick,
  // the exchange text and the permissions number.
  const auto params = decoded<TickReqParams>(samples::kV23Params);
  EXPECT_EQ(params.req_id, 9012);
  EXPECT_EQ(params.min_tick, 0.01);
  EXPECT_EQ(params.bbo_exchange, "a6");
  EXPECT_EQ(params.snapshot_permissions, 3);

  struct PriceCase {
    std::string_view pipes;
    int req_id, tick;
    double price;
    std::optional<double> size;
    bool auto_execute, past_limit, pre_open;
  };
  // The last field is the attribute mask: 1 gives can_auto_execute, 2 past_limit, 4 pre_open, and
  // 3 sets both of the first two. A price of -1 is returned as is, and an empty size field becomes
  // std::nullopt rather than 0.
  const PriceCase prices[] = {
      {samples::kV23Bid, 9012, 1, 187.25, 300, true, false, false},
      {samples::kV23NoBid, 9012, 1, -1, 0, false, false, false},
      {samples::kV24AskPastLimit, 9012, 2, 187.28, 100, false, true, false},
      {samples::kV24BidPreOpen, 9012, 1, 187.00, 100, false, false, true},
      {"1|6|9012|1|187.24|400|3|", 9012, 1, 187.24, 400, true, true, false},
      {"1|6|9012|9|185.10|0|0|", 9012, 9, 185.10, 0, false, false, false},
      {samples::kV25DelayedBid, 9013, 66, 187.20, 3, false, false, false},
      {samples::kV26CryptoBid, 9020, 1, 64120.5, 0.25, true, false, false},
      {"1|6|9012|4|187.26||0|", 9012, 4, 187.26, std::nullopt, false, false, false},
  };
  // EXPECT rather than ASSERT lets every row be checked even after one fails, and each message
  // names its sample.
  for (const auto& c : prices) {
    const auto p = decoded<TickPrice>(c.pipes);
    EXPECT_EQ(p.req_id, c.req_id) << c.pipes;
    EXPECT_EQ(p.tick_type, c.tick) << c.pipes;
    EXPECT_EQ(p.price, c.price) << c.pipes;
    EXPECT_EQ(p.size, c.size) << c.pipes;
    EXPECT_EQ(p.can_auto_execute(), c.auto_execute) << c.pipes;
    EXPECT_EQ(p.past_limit(), c.past_limit) << c.pipes;
    EXPECT_EQ(p.pre_open(), c.pre_open) << c.pipes;
  }

  struct SizeCase {
    std::string_view pipes;
    int tick;
    std::optional<double> size;
  };
  // Sizes may be fractional (1.0271) or large (12500000), and an empty size decodes to
  // std::nullopt.
  const SizeCase sizes[] = {
      {samples::kV23BidSize, 0, 300},          {samples::kV23Volume, 8, 512345},
      {samples::kV25DelayedVolume, 74, 4800},  {samples::kV26CryptoAskSize, 3, 1.0271},
      {"2|6|9012|89|12500000|", 89, 12500000}, {"2|6|9012|0||", 0, std::nullopt},
  };
  for (const auto& c : sizes) {
    const auto s = decoded<TickSize>(c.pipes);
    EXPECT_EQ(s.tick_type, c.tick) << c.pipes;
    EXPECT_EQ(s.size, c.size) << c.pipes;
  }

  // Tick strings are kept as text, even when they hold a number such as the time 1713202711 or a
  // semicolon-separated list.
  const auto time = decoded<TickString>(samples::kV23LastTime);
  EXPECT_EQ(time.tick_type, 45);
  EXPECT_EQ(time.value, "1713202711");
  EXPECT_EQ(decoded<TickString>(samples::kV23RtVolume).value,
            "187.26;100;1713202711123;512345;187.10336;true");
  EXPECT_EQ(decoded<TickString>(samples::kV25DelayedTime).tick_type, 88);
  // TickGeneric parses its value as a double, so "3.0" compares equal to 3.0.
  const auto shortable = decoded<TickGeneric>(samples::kV23Shortable);
  EXPECT_EQ(shortable.tick_type, 46);
  EXPECT_EQ(shortable.value, 3.0);

  // Delayed ticks onto their live twins; others unchanged (unknown ones too).
  const std::pair<int, int> twins[] = {{66, 1},  {67, 2},  {68, 4},  {69, 0}, {70, 3},
                                       {71, 5},  {72, 6},  {73, 7},  {74, 8}, {75, 9},
                                       {76, 14}, {88, 45}, {90, 49}, {1, 1},  {105, 105}};
  // Types outside the delayed range, such as 1 and the unknown 105, map to themselves.
  for (auto [delayed, live] : twins) EXPECT_EQ(live_tick_type(delayed), live) << delayed;
}

// Depth rows come from two message kinds. Message 13 rows carry a market maker and the smart-depth
// flag and set l2. Message 12 rows have no market maker and leave l2 false.
TEST(TwsMarketDataReplies, BookRowsAndPrints) {
  const auto smart = decoded<MarketDepth>(samples::kV28L2);
  EXPECT_EQ(smart.req_id, 9014);
  EXPECT_EQ(smart.position, 0);
  EXPECT_EQ(smart.market_maker, "OVERNIGHT");
  EXPECT_EQ(smart.operation, 0);
  EXPECT_EQ(smart.side, 1);
  EXPECT_EQ(smart.price, 235.84);
  EXPECT_EQ(smart.size, 300);
  EXPECT_TRUE(smart.is_smart_depth);
  EXPECT_TRUE(smart.l2);
  const auto direct = decoded<MarketDepth>(samples::kV28DirectL2);
  EXPECT_EQ(direct.market_maker, "NITE");
  EXPECT_EQ(direct.side, 0);
  EXPECT_FALSE(direct.is_smart_depth);
  // kV28DepthDelete reads as position 1, operation 2, side 1, price 187.25 and size 500.
  const auto plain = decoded<MarketDepth>(samples::kV28DepthDelete);
  EXPECT_EQ(plain.req_id, 9015);
  EXPECT_EQ(plain.position, 1);
  EXPECT_EQ(plain.operation, 2);
  EXPECT_EQ(plain.price, 187.25);
  EXPECT_EQ(plain.size, 500);
  EXPECT_TRUE(plain.market_maker.empty());
  EXPECT_FALSE(plain.l2);

  // The fields after the time depend on the tick type. Types 1 and 2 carry price, size, mask,
  // exchange and special conditions. Type 3 carries bid, ask, bid size, ask size and mask. Type 4
  // carries only the midpoint, and type 0 nothing more.
  const auto last = decoded<TickByTick>(samples::kV30Last);
  EXPECT_EQ(last.req_id, 9016);
  EXPECT_EQ(last.tick_type, 1);
  EXPECT_EQ(last.time, 1713202711);
  EXPECT_EQ(last.price, 187.26);
  EXPECT_EQ(last.size, 100);
  EXPECT_EQ(last.mask, 0);
  EXPECT_EQ(last.exchange, "NASDAQ");
  EXPECT_EQ(last.special_conditions, "");
  const auto all = decoded<TickByTick>(samples::kV30AllLast);
  EXPECT_EQ(all.tick_type, 2);
  EXPECT_EQ(all.price, 187.255);
  EXPECT_EQ(all.size, 25);
  EXPECT_EQ(all.mask, 2);  // unreported
  EXPECT_EQ(all.exchange, "FINRA");
  EXPECT_EQ(all.special_conditions, "I");
  // A zero price and size with mask 1 and empty exchange and conditions still decode, and the
  // zeros stay zeros.
  const auto halted = decoded<TickByTick>("99|9016|1|1713202713|0.0|0|1|||");
  EXPECT_EQ(halted.price, 0);
  EXPECT_EQ(halted.size, 0);
  EXPECT_EQ(halted.mask, 1);
  const auto quote = decoded<TickByTick>(samples::kV30BidAsk);
  EXPECT_EQ(quote.bid_price, 187.25);
  EXPECT_EQ(quote.ask_price, 187.27);
  EXPECT_EQ(quote.bid_size, 300);
  EXPECT_EQ(quote.ask_size, 200);
  EXPECT_EQ(decoded<TickByTick>("99|9018|3|1713202714|187.24|187.28|100|100|3|").mask, 3);
  EXPECT_EQ(decoded<TickByTick>("99|9019|4|1713202714|187.26|").mid_point, 187.26);
  // Type 0 with nothing after the time still decodes to a TickByTick.
  EXPECT_EQ(decoded<TickByTick>("99|9019|0|1713202714|").tick_type, 0);
}

// 15.8 of the notes: which codes leave a market-data request running.
TEST(TwsMarketDataReplies, NoticesAndFailuresToldApart) {
  // true marks a notice that leaves the request running; false marks a failure that ends it.
  const std::pair<int, bool> codes[] = {
      {10167, true},  {10090, true}, {10091, true}, {2152, true},   {317, true},    {2119, true},
      {300, true},    {310, true},   {354, false},  {10089, false}, {10168, false}, {10186, false},
      {10197, false}, {101, false},  {322, false},  {309, false},   {10092, false}, {316, false},
      {10189, false}, {321, false},  {420, false},  {200, false},
  };
  // Only code is set, so is_market_data_notice is decided by the code alone, not by id or text.
  for (auto [code, notice] : codes) {
    ErrorMessage e;
    e.code = code;
    EXPECT_EQ(e.is_market_data_notice(), notice) << code;
  }
  // The trailing empty field after the text is accepted and not appended to message.
  const auto e = decoded<ErrorMessage>(samples::kV31DepthLimit);
  EXPECT_EQ(e.id, 9026);
  EXPECT_EQ(e.code, 309);
  EXPECT_EQ(e.message, "Max number (3) of market depth requests has been reached");
}

// Each truncated or non-numeric reply must fail as a Protocol error. Its text names the message
// kind and the field, either as missing or as not a number quoting the bad text.
TEST(TwsMarketDataReplies, MalformedRepliesAreErrorsNamingTheField) {
  // Each missing-field row is a valid reply with its last field cut off, so the field named is the
  // first one the decoder could not find.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"1|6|9012|1|187.25|300|", "TICK_PRICE: missing field attrMask"},
      {"1|6|9012|1|abc|300|1|", "TICK_PRICE: field price is not a number: \"abc\""},
      {"2|6|9012|", "TICK_SIZE: missing field tickType"},
      {"2|6|9012|0|x|", "TICK_SIZE: field size is not a number: \"x\""},
      {"46|6|9012|45|", "TICK_STRING: missing field value"},
      {"45|6|9012|46|many|", "TICK_GENERIC: field value is not a number: \"many\""},
      {"81|9012|0.01|a6|", "TICK_REQ_PARAMS: missing field snapshotPermissions"},
      {"58|1|9012|", "MARKET_DATA_TYPE: missing field marketDataType"},
      {"12|1|9015|0|0|1|187.25|", "MARKET_DEPTH: missing field size"},
      {"13|1|9014|0|OVERNIGHT|0|1|235.84|300|", "MARKET_DEPTH_L2: missing field isSmartDepth"},
      {"13|1|9014|x|OVERNIGHT|0|1|235.84|300|1|",
       "MARKET_DEPTH_L2: field position is not a number: \"x\""},
      {"99|9016|1|1713202711|187.26|100|0|NASDAQ|",
       "TICK_BY_TICK: missing field specialConditions"},
      {"99|9018|3|1713202713|187.25|", "TICK_BY_TICK: missing field askPrice"},
      {"99|9018|3|soon|", "TICK_BY_TICK: field time is not a number: \"soon\""},
  };
  // ASSERT_FALSE makes sure error() is read below only from a failed result.
  for (auto [pipes, text] : bad) {
    auto m = decode_message(nul(pipes));
    ASSERT_FALSE(m.ok()) << pipes;
    EXPECT_EQ(m.error().kind, TwsError::Kind::Protocol) << pipes;
    EXPECT_EQ(m.error().text, text) << pipes;
  }
  // Snapshot ends are not used: skipped like any other unknown message.
  EXPECT_TRUE(std::holds_alternative<UnknownMessage>(*decode_message(nul("57|1|9012|"))));
}
