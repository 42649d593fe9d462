// Decoding of incoming TWS messages: the recorded samples, the conditional
// blocks of OPEN_ORDER, and malformed payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"
#include "tws_samples.hpp"

using namespace lodestar::tws;
using samples::nul;

namespace {

// Decodes a pipe-separated sample after nul turns it into the NUL-separated wire form, and returns
// the T alternative. A failed decode or a different message type records a failure and returns a
// default T, so the calling test can go on with its other checks.
template <class T>
T decode_as(std::string_view pipes) {
  auto m = decode_message(nul(pipes));
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().text) << "\n" << pipes;
  if (!m.ok()) return T{};
  const T* typed = std::get_if<T>(&m.value());
  EXPECT_NE(typed, nullptr) << pipes;
  return typed ? *typed : T{};
}

// Keeps only fields that are followed by a pipe, so any text after the last pipe is dropped and
// empty fields survive; "a||" gives {"a", ""}.
std::vector<std::string> pipe_fields(std::string_view pipes) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : pipes) {
    if (c == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

// Inverse of pipe_fields: each field gets a trailing pipe, so join(pipe_fields(s)) equals s
// whenever s ends with a pipe.
std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) out += f + "|";
  return out;
}

}  // namespace

TEST(TwsDecode, ConnectBurstAndAccounts) {
  EXPECT_EQ(decode_as<ManagedAccounts>(samples::kV04Accounts).accounts,
            std::vector<std::string>{"DU1234567"});
  EXPECT_EQ(decode_as<ManagedAccounts>(samples::kV05Accounts).accounts,
            (std::vector<std::string>{"DU1234567", "DU7654321"}));
  EXPECT_EQ(decode_as<NextValidId>(samples::kV04NextId).order_id, 1);
  EXPECT_EQ(decode_as<NextValidId>(samples::kV05NextId).order_id, 43);
  const auto notice = decode_as<ErrorMessage>(samples::kV04Notice2104);
  EXPECT_EQ(notice.id, -1);
  EXPECT_EQ(notice.code, 2104);
  EXPECT_EQ(notice.message, "Market data farm connection is OK:usfarm");
  EXPECT_EQ(notice.advanced_order_reject_json, "");
  // is_notice is true for this code 2104 message and false for the code 200 error below.
  EXPECT_TRUE(notice.is_notice());
}

TEST(TwsDecode, ErrorsCarryIdCodeAndUnescapedText) {
  const auto failure = decode_as<ErrorMessage>(samples::kV18Error);
  EXPECT_EQ(failure.id, 9005);
  EXPECT_EQ(failure.code, 200);
  EXPECT_EQ(failure.message, "No security definition has been found for the request");
  EXPECT_FALSE(failure.is_notice());

  const auto cancelled = decode_as<ErrorMessage>(samples::kV14Error);
  EXPECT_EQ(cancelled.id, 41);
  EXPECT_EQ(cancelled.code, 202);

  const auto escaped =
      decode_as<ErrorMessage>("4|2|7|201|Order rejected - reason: caf\\u00e9|{\"x\":\"\\u00e9\"}|");
  EXPECT_EQ(escaped.message, "Order rejected - reason: caf\xC3\xA9");
  EXPECT_EQ(escaped.advanced_order_reject_json, "{\"x\":\"\xC3\xA9\"}");

  // Older layout without the reject JSON: the error is kept.
  EXPECT_EQ(decode_as<ErrorMessage>("4|2|-1|326|Client id in use.|").code, 326);
}

TEST(TwsDecode, AccountSummaryRowsAndEnd) {
  const auto row = decode_as<AccountSummaryRow>(samples::kV07Row);
  EXPECT_EQ(row.req_id, 9001);
  EXPECT_EQ(row.account, "DU1234567");
  EXPECT_EQ(row.tag, "NetLiquidation");
  EXPECT_EQ(row.value, "1002345.67");
  EXPECT_EQ(row.currency, "USD");
  // An empty trailing currency field decodes as an empty string, not as a missing field.
  const auto dimensionless =
      decode_as<AccountSummaryRow>("63|1|9001|DU1234567|AccountType|INDIVIDUAL||");
  EXPECT_EQ(dimensionless.value, "INDIVIDUAL");
  EXPECT_EQ(dimensionless.currency, "");
  EXPECT_EQ(decode_as<AccountSummaryEnd>(samples::kV07End).req_id, 9001);
}

TEST(TwsDecode, Positions) {
  struct Case {
    std::string_view pipes;
    std::int64_t con_id;
    const char* symbol;
    double position;
    double avg_cost;
  };
  // Long, short and flat cases show that negative and zero quantities and a fractional average
  // cost pass through unchanged.
  const Case cases[] = {
      {samples::kV08Long, 76792991, "TSLA", 500, 196.77},
      {samples::kV08Short, 47527197, "EVK", -5, 3.2541642},
      {samples::kV08Flat, 265598, "AAPL", 0, 0.0},
  };
  for (const auto& c : cases) {
    const auto p = decode_as<Position>(c.pipes);
    EXPECT_EQ(p.account, "DU1234567");
    EXPECT_EQ(p.contract.con_id, c.con_id);
    EXPECT_EQ(p.contract.symbol, c.symbol);
    EXPECT_EQ(p.contract.sec_type, "STK");
    EXPECT_EQ(p.contract.exchange, "NASDAQ");
    EXPECT_EQ(p.contract.currency, "USD");
    EXPECT_EQ(p.position, c.position);
    EXPECT_EQ(p.avg_cost, c.avg_cost);
  }
  // PositionEnd is id 62 with only the version field.
  EXPECT_TRUE(std::holds_alternative<PositionEnd>(decode_message(nul("62|1|")).value()));
}

TEST(TwsDecode, OpenOrders) {
  struct Case {
    std::string_view pipes;
    int order_id;
    std::int64_t con_id;
    const char* symbol;
    const char* sec_type;
    const char* multiplier;
    const char* action;
    double quantity;
    const char* order_type;
    double lmt;
    double aux;
    const char* tif;
    int client_id;
    std::int64_t perm_id;
    const char* status;
  };
  // The four recorded OPEN_ORDER samples differ in security type, order type, time in force and
  // status, so the same field walk is checked against each.
  const Case cases[] = {
      {samples::kV09OpenOrder, 5, 265598, "AAPL", "STK", "", "BUY", 100, "MKT", 0.0, 0.0, "DAY",
       100, 600745656, "PreSubmitted"},
      {samples::kV10OpenOrder, 2, 637533641, "ES", "FUT", "50", "BUY", 1, "LMT", 5800.0, 0.0, "DAY",
       100, 2126726143, "Submitted"},
      {samples::kV11OpenOrder, 7, 265598, "AAPL", "STK", "", "BUY", 100, "STP LMT", 210.5, 210.0,
       "GTC", 2001, 600745660, "PreSubmitted"},
      {samples::kV13OpenOrder, 5, 265598, "AAPL", "STK", "", "BUY", 100, "MKT", 0.0, 0.0, "DAY",
       100, 600745656, "Filled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order_id);
    const auto o = decode_as<OpenOrder>(c.pipes);
    EXPECT_EQ(o.order.order_id, c.order_id);
    EXPECT_EQ(o.contract.con_id, c.con_id);
    EXPECT_EQ(o.contract.symbol, c.symbol);
    EXPECT_EQ(o.contract.sec_type, c.sec_type);
    EXPECT_EQ(o.contract.multiplier, c.multiplier);
    EXPECT_EQ(o.order.action, c.action);
    EXPECT_EQ(o.order.total_quantity, c.quantity);
    EXPECT_EQ(o.order.order_type, c.order_type);
    EXPECT_EQ(o.order.lmt_price, c.lmt);
    EXPECT_EQ(o.order.aux_price, c.aux);
    EXPECT_EQ(o.order.tif, c.tif);
    EXPECT_EQ(o.order.account, "DU1234567");
    EXPECT_EQ(o.order.client_id, c.client_id);
    EXPECT_EQ(o.order.perm_id, c.perm_id);
    EXPECT_EQ(o.state.status, c.status);
    EXPECT_EQ(o.state.commission, std::nullopt);

    // Every field is consumed: one field less is a decode error, a surplus
    // trailing field is ignored.
    auto fields = pipe_fields(c.pipes);
    // Dropping the last field must fail, which shows the decoder reads up to that field; accepting
    // a surplus field shows it stops there and ignores the rest.
    auto shorter = fields;
    shorter.pop_back();
    EXPECT_FALSE(decode_message(nul(join(shorter))).ok());
    auto longer = fields;
    longer.push_back("surplus");
    EXPECT_TRUE(decode_message(nul(join(longer))).ok());
  }
  // The V09 sample has 136 fields; the indices in the conditional-block test count into this
  // layout.
  EXPECT_EQ(pipe_fields(samples::kV09OpenOrder).size(), 136u);
  EXPECT_EQ(decode_as<OpenOrder>(samples::kV10OpenOrder).contract.local_symbol, "ESU5");
}

TEST(TwsDecode, OpenOrderConditionalBlocks) {
  // Each variant of the V09 market order switches one block on (or R1 off);
  // the decoder must walk exactly its fields.
  using Fields = std::vector<std::string>;
  // Inserts the extra fields just after position index, where the variant has changed a count or a
  // flag.
  auto insert_after = [](Fields& f, std::size_t index, Fields more) {
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(index) + 1, more.begin(), more.end());
  };
  struct Variant {
    const char* name;
    void (*apply)(Fields&, decltype(insert_after)&);
  };
  // g++ 12 at -O3 reports a false -Wrestrict on the short string assignments
  // below (a known optimiser false positive); nothing here overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const Variant variants[] = {
      {"delta-neutral type empty",
       [](Fields& f, auto&) {
         // With the delta-neutral order type at 62 emptied, the eight fields at 64 to 71 that
         // follow it in the sample are removed.
         f[62] = "";
         f.erase(f.begin() + 64, f.begin() + 72);
       }},
      {"one combo leg",
       [](Fields& f, auto& ins) {
         // A combo-leg count of 1 at 79 is followed by that leg's eight fields.
         f[79] = "1";
         ins(f, 79, {"1", "1", "BUY", "SMART", "0", "0", "", "-1"});
       }},
      {"two order combo leg prices",
       [](Fields& f, auto& ins) {
         // A count of two at 80, followed by two prices, one numeric and one empty.
         f[80] = "2";
         ins(f, 80, {"1.5", ""});
       }},
      {"smart routing param",
       [](Fields& f, auto& ins) {
         // One smart-routing tag/value pair follows the count at 81.
         f[81] = "1";
         ins(f, 81, {"tag", "value"});
       }},
      {"scale price increment",
       [](Fields& f, auto& ins) {
         // A nonzero value at 84 brings in seven more fields after it.
         f[84] = "0.5";
         ins(f, 84, {"", "", "", "0", "", "", "0"});
       }},
      {"hedge",
       [](Fields& f, auto& ins) {
         // Hedge type "D" at 85 adds one parameter field.
         f[85] = "D";
         ins(f, 85, {"0.5"});
       }},
      {"delta-neutral contract",
       [](Fields& f, auto& ins) {
         // The flag at 90 adds three delta-neutral contract fields.
         f[90] = "1";
         ins(f, 90, {"265598", "0.5", "201.0"});
       }},
      {"algo with a parameter",
       [](Fields& f, auto& ins) {
         // An algo name at 91 is followed by its parameter count and one tag/value pair.
         f[91] = "Adaptive";
         ins(f, 91, {"1", "adaptivePriority", "Normal"});
       }},
      {"PEG BENCH",
       [](Fields& f, auto& ins) {
         // The order type is changed at field 15, but its five extra fields go in much later,
         // after 110, so the decoder has to remember the order type it read earlier.
         f[15] = "PEG BENCH";
         ins(f, 110, {"265598", "0", "1.0", "2.0", "SMART"});
       }},
      {"price and time conditions",
       [](Fields& f, auto& ins) {
         // Condition count 2 at 111; the first condition is type 1 with six more fields, the
         // second is type 3 with three, and two further fields follow the conditions.
         f[111] = "2";
         ins(f, 111,
             {"1", "a", "1", "200.5", "265598", "SMART", "0", "3", "o", "0", "20250101 09:30:00",
              "1", "0"});
       }},
      {"every other condition type",
       [](Fields& f, auto& ins) {
         // Four conditions of types 4, 5, 6 and 7 with three, four, five and five fields after
         // their type, then the same two trailing fields: 23 inserted in all.
         f[111] = "4";
         ins(f, 111,
             {"4",    "a",      "1",     "30", "5", "a", "STK", "SMART",  "AAPL",  "6", "a", "1",
              "1000", "265598", "SMART", "7",  "o", "0", "5",   "265598", "SMART", "0", "0"});
       }},
  };
#pragma GCC diagnostic pop
  // Each variant must still decode, with status and permId read correctly from beyond the inserted
  // block, and must fail without its last field, so the block was walked with no field skipped or
  // read twice.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    auto fields = pipe_fields(samples::kV09OpenOrder);
    v.apply(fields, insert_after);
    const auto o = decode_as<OpenOrder>(join(fields));
    EXPECT_EQ(o.state.status, "PreSubmitted");
    EXPECT_EQ(o.order.perm_id, 600745656);
    fields.pop_back();
    EXPECT_FALSE(decode_message(nul(join(fields))).ok());
  }

  // Condition type 2 is not handled, so decoding fails with a named error rather than guessing how
  // many fields it has.
  auto unknown = pipe_fields(samples::kV09OpenOrder);
  unknown[111] = "1";
  insert_after(unknown, 111, {"2", "a", "x"});
  auto r = decode_message(nul(join(unknown)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "OPEN_ORDER: unknown order condition type");
}

TEST(TwsDecode, OrderStatuses) {
  struct Case {
    std::string_view pipes;
    int order_id;
    const char* status;
    double filled;
    double remaining;
    double avg;
    const char* why_held;
  };
  const Case cases[] = {
      {samples::kV09Status, 5, "PreSubmitted", 0, 100, 0, ""},
      {samples::kV11Status, 7, "PreSubmitted", 0, 100, 0, "trigger"},
      {samples::kV13Status, 5, "Filled", 100, 0, 201.94, ""},
      {samples::kV14Status, 41, "Cancelled", 0, 100, 0, ""},
  };
  for (const auto& c : cases) {
    const auto s = decode_as<OrderStatus>(c.pipes);
    EXPECT_EQ(s.order_id, c.order_id);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.filled, c.filled);
    EXPECT_EQ(s.remaining, c.remaining);
    EXPECT_EQ(s.avg_fill_price, c.avg);
    EXPECT_EQ(s.why_held, c.why_held);
  }
  const auto s = decode_as<OrderStatus>(samples::kV13Status);
  EXPECT_EQ(s.perm_id, 600745656);
  EXPECT_EQ(s.last_fill_price, 201.94);
  EXPECT_EQ(s.client_id, 100);
  // OpenOrderEnd is id 53 with only the version field.
  EXPECT_TRUE(std::holds_alternative<OpenOrderEnd>(decode_message(nul("53|1|")).value()));
}

TEST(TwsDecode, ExecutionAndCommission) {
  const auto e = decode_as<Execution>(samples::kV13Execution);
  EXPECT_EQ(e.req_id, -1);
  EXPECT_EQ(e.order_id, 5);
  EXPECT_EQ(e.contract.con_id, 265598);
  EXPECT_EQ(e.contract.symbol, "AAPL");
  EXPECT_EQ(e.exec_id, "0000e0d5.67fe667b.01.01");
  EXPECT_EQ(e.time, "20250415  19:38:31");
  EXPECT_EQ(e.account, "DU1234567");
  EXPECT_EQ(e.exchange, "IEX");
  EXPECT_EQ(e.side, "BOT");
  EXPECT_EQ(e.shares, 100.0);
  EXPECT_EQ(e.price, 201.94);
  EXPECT_EQ(e.perm_id, 600745656);
  EXPECT_EQ(e.cum_qty, 100.0);
  EXPECT_EQ(e.avg_price, 201.94);
  EXPECT_EQ(e.ev_multiplier, std::nullopt);
  EXPECT_EQ(e.last_liquidity, 2);

  // The same execution answering a request, and the end of that answer.
  std::string answered(samples::kV13Execution);
  // The first "|-1|" in the sample is taken as the request id field, as the req_id check below
  // confirms.
  answered.replace(answered.find("|-1|"), 4, "|9005|");
  EXPECT_EQ(decode_as<Execution>(answered).req_id, 9005);
  EXPECT_EQ(decode_as<ExecutionDataEnd>("55|1|9005|").req_id, 9005);

  const auto c = decode_as<CommissionReport>(samples::kV13Commission);
  EXPECT_EQ(c.exec_id, "0000e0d5.67fe667b.01.01");
  EXPECT_EQ(c.commission, 1.0);
  EXPECT_EQ(c.currency, "USD");
  EXPECT_EQ(c.realized_pnl, std::nullopt);
  EXPECT_EQ(c.yield, std::nullopt);
  // yield_redemption_date is a plain integer, so its unset value reads as 0 rather than as an
  // empty optional.
  EXPECT_EQ(c.yield_redemption_date, 0);
}

TEST(TwsDecode, ContractDetails) {
  const auto d = decode_as<ContractDetails>(samples::kV15ContractData);
  EXPECT_EQ(d.req_id, 9003);
  EXPECT_EQ(d.contract.con_id, 76792991);
  EXPECT_EQ(d.contract.symbol, "TSLA");
  EXPECT_EQ(d.contract.sec_type, "STK");
  EXPECT_EQ(d.contract.currency, "USD");
  EXPECT_EQ(d.contract.exchange, "SMART");
  EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.contract.multiplier, "");
  EXPECT_EQ(d.min_tick, 0.01);
  EXPECT_EQ(d.long_name, "TESLA INC");
  EXPECT_EQ(d.industry, "Consumer, Cyclical");
  EXPECT_EQ(d.time_zone_id, "US/Eastern");
  // trading_hours is one string that splits on ';' into six day sessions, with a closed day
  // written as date:CLOSED.
  const auto sessions = split_list(d.trading_hours, ';');
  ASSERT_EQ(sessions.size(), 6u);
  EXPECT_EQ(sessions[0], "20221229:0400-20221229:2000");
  EXPECT_EQ(sessions[2], "20221231:CLOSED");
  ASSERT_EQ(d.sec_id_list.size(), 1u);
  EXPECT_EQ(d.sec_id_list[0], (std::pair<std::string, std::string>{"ISIN", "US88160R1014"}));
  EXPECT_EQ(d.stock_type, "COMMON");
  EXPECT_EQ(d.min_size, 1.0);
  EXPECT_EQ(d.size_increment, 1.0);
  EXPECT_EQ(d.suggested_size_increment, 100.0);
  EXPECT_EQ(decode_as<ContractDataEnd>("52|1|9003|").req_id, 9003);
}

TEST(TwsDecode, SymbolSamples) {
  const auto s = decode_as<SymbolSamples>(samples::kV16SymbolSamples);
  EXPECT_EQ(s.req_id, 9004);
  ASSERT_EQ(s.descriptions.size(), 3u);
  const auto& first = s.descriptions[0];
  EXPECT_EQ(first.contract.con_id, 76792991);
  EXPECT_EQ(first.contract.symbol, "TSLA");
  EXPECT_EQ(first.contract.sec_type, "STK");
  EXPECT_EQ(first.contract.primary_exchange, "ISLAND");
  EXPECT_EQ(first.contract.currency, "USD");
  EXPECT_EQ(first.derivative_sec_types,
            (std::vector<std::string>{"CFD", "OPT", "IOPT", "WAR", "BAG"}));
  EXPECT_EQ(first.contract.description, "TESLA INC");
  EXPECT_EQ(s.descriptions[1].contract.currency, "EUR");
  EXPECT_EQ(s.descriptions[2].contract.symbol, "TSLT");
  EXPECT_EQ(s.descriptions[2].contract.description, "");
  EXPECT_EQ(s.descriptions[2].derivative_sec_types, (std::vector<std::string>{"OPT", "BAG"}));
  // Bond issuer entries have no symbol and no currency, and still decode.
  const auto bond = decode_as<SymbolSamples>("79|1|1|-1||BOND|||0|Issuer|e123|");
  ASSERT_EQ(bond.descriptions.size(), 1u);
  EXPECT_EQ(bond.descriptions[0].contract.con_id, -1);
  EXPECT_EQ(bond.descriptions[0].contract.issuer_id, "e123");
}

TEST(TwsDecode, Pnl) {
  const auto p = decode_as<Pnl>(samples::kV17Pnl);
  EXPECT_EQ(p.req_id, 9002);
  EXPECT_EQ(p.daily_pnl, -152.37000000000012);
  EXPECT_EQ(p.unrealized_pnl, 1031.4999999999998);
  EXPECT_EQ(p.realized_pnl, 27.8);
  // The DBL_MAX daily value and the empty realized value both decode as unset, while 1.0 is kept.
  const auto unavailable = decode_as<Pnl>("94|1|1.7976931348623157E308|1.0||");
  EXPECT_EQ(unavailable.daily_pnl, std::nullopt);
  EXPECT_EQ(unavailable.unrealized_pnl, 1.0);
  EXPECT_EQ(unavailable.realized_pnl, std::nullopt);
}

TEST(TwsDecode, MalformedPayloadsAreErrorsForThatMessage) {
  struct Case {
    const char* pipes;
    const char* error;  // nullptr: any error
  };
  // Each malformed payload fails with kind Protocol. Where the text is pinned, it names the
  // message and the field: "x|" fails on the message id itself, so its prefix is just "message".
  // Truncated payloads such as "94|1|" and a count of 2147483647 with no entries must fail too.
  const Case cases[] = {
      {"9|1|abc|", "NEXT_VALID_ID: field orderId is not a number: \"abc\""},
      {"61|3|DU1|", "POSITION_DATA: missing field conId"},
      {"x|", "message: field message id is not a number: \"x\""},
      {"", "message: missing field message id"},
      {"79|1|-1|", "SYMBOL_SAMPLES: negative count count"},
      {"79|1|2147483647|", nullptr},
      {"3|5|PreSubmitted|lots|100|0|1|0|0|1||0|", nullptr},
      {"94|1|", nullptr},
      {"10|9003|TSLA|", nullptr},
      {"5|5|265598|AAPL|", nullptr},
      {"11|-1|5|265598|AAPL|STK||0.0|||IEX|USD|", nullptr},
      {"63|1|9001|DU1|tag|", nullptr},
      {"4|2|x|", nullptr},
  };
  for (const auto& c : cases) {
    auto r = decode_message(nul(c.pipes));
    ASSERT_FALSE(r.ok()) << c.pipes;
    EXPECT_EQ(r.error().kind, TwsError::Kind::Protocol);
    if (c.error) {
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  // Unknown ids are skipped, not errors.
  auto unknown = decode_message(nul("49|1|1700000000|"));
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(std::get<UnknownMessage>(unknown.value()).message_id, 49);
}
