/*
 * Checks how JSON text decodes into the order, position, instrument and metrics records, how an
 * order is written back to JSON, how epoch milliseconds become ISO text and how locate statuses
 * print. Every decode goes through the decoded helper, which parses the text, requires the parse
 * to succeed and yields nullopt when decode rejects the record. Tests can therefore check either
 * single fields or whether a record decodes at all. Some order fields accept text or number, and
 * some unusable numbers become absent, while other type mismatches and duplicate keys fail the
 * whole record.
 */
#include "lodestar/core/types.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "lodestar/core/json_fields.hpp"

namespace lodestar {
namespace {

template <class T>
std::optional<T> decoded(std::string_view text) {
  // A parse failure is reported through EXPECT_TRUE rather than an assertion, so the helper can
  // still return nullopt and the calling test continues.
  auto json = parse_json(text);
  EXPECT_TRUE(json.has_value()) << text;
  // T is value-initialized before decode fills it, so fields missing from the JSON keep their
  // defaults; the metrics test relies on this when it compares with AccountMetrics{}.
  T out{};
  if (!json || !decode(*json, out)) return std::nullopt;
  return out;
}

// One order record covers several cases at once. orderId arrives as a number but is kept as text.
// Both tif and timeInForce are present and land in separate fields. A "NaN" string, null or true
// in a numeric slot leaves the field empty without failing the record. The unknown key
// somethingNew is ignored, and instruments is kept as raw JSON.
TEST(OrderDecode, TextOrNumberAndNumberOrAbsent) {
  auto o = decoded<Order>(R"({
    "account":"A1","orderId":123,"orderChainId":"77","version":4,"type":"LIMIT",
    "instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY",
    "tif":"DAY","timeInForce":"GTC","quantity":"NaN","limitPrice":101.5,
    "filledQuantity":0,"remainingQuantity":null,"rejectReason":null,
    "instruments":[{"id":1}],"createdTime":1700000000000,"somethingNew":{"x":1},
    "legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":"NaN","legRatio":1,
             "quantity":10,"filledQuantity":true,"remainingQuantity":10}]})");
  ASSERT_TRUE(o);
  // The number 123 becomes the text "123", so callers always get the ID as a string.
  EXPECT_EQ(o->order_id, "123");
  EXPECT_EQ(o->order_chain_id, "77");
  EXPECT_EQ(o->version, 4);
  EXPECT_EQ(o->order_type, "LIMIT");
  EXPECT_EQ(o->final_status, false);
  EXPECT_EQ(o->tif, "DAY");
  EXPECT_EQ(o->time_in_force, "GTC");
  // The text "NaN" in quantity decodes to an empty optional, not to a NaN double.
  EXPECT_EQ(o->quantity, std::nullopt);
  EXPECT_EQ(o->limit_price, 101.5);
  EXPECT_EQ(o->filled_quantity, 0.0);
  EXPECT_EQ(o->remaining_quantity, std::nullopt);
  EXPECT_EQ(o->reject_reason, std::nullopt);
  EXPECT_EQ(o->created_time, 1700000000000);
  EXPECT_EQ(o->instruments, Json::parse(R"([{"id":1}])"));
  ASSERT_TRUE(o->legs);
  ASSERT_EQ(o->legs->size(), 1u);
  const OrderLeg& leg = o->legs->front();
  EXPECT_EQ(leg.position_effect, "OPENING");
  EXPECT_EQ(leg.price, std::nullopt);
  EXPECT_EQ(leg.leg_ratio, 1.0);
  // In the leg, a boolean filledQuantity is dropped to nullopt while the rest of the leg still
  // decodes.
  EXPECT_EQ(leg.filled_quantity, std::nullopt);
  // averagePrice is missing from the leg JSON, so it stays at its default empty value.
  EXPECT_EQ(leg.average_price, std::nullopt);
}

// Each case holds one bad field and nothing else. The failure therefore comes from that field
// alone, since absent fields decode fine, as the empty metrics record shows.
TEST(RecordDecode, TypeMismatchesFailTheRecord) {
  struct Case {
    const char* what;
    // A plain function pointer works here because the capture-free lambdas below convert to it.
    bool (*decodes)(std::string_view);
    const char* json;
  };
  auto order = [](std::string_view t) { return decoded<Order>(t).has_value(); };
  auto position = [](std::string_view t) { return decoded<Position>(t).has_value(); };
  auto instrument = [](std::string_view t) { return decoded<Instrument>(t).has_value(); };
  auto metrics = [](std::string_view t) { return decoded<AccountMetrics>(t).has_value(); };
  // Several cases contrast with the lenient order fields. Position quantity and a metric reject a
  // string where an order quantity accepted "NaN". A numeric positionCode fails although
  // instrumentId accepts a number. 2147483648 is one past the largest int32, so it fails
  // precision. Duplicate keys fail even inside a nested leg.
  for (const auto& c : std::vector<Case>{
           {"float version", order, R"({"version":1.5})"},
           {"numeric account", order, R"({"account":5})"},
           {"text finalStatus", order, R"({"finalStatus":"true"})"},
           {"duplicate key", order, R"({"status":"A","status":"B"})"},
           {"duplicate key inside a leg", order, R"({"legs":[{"price":1,"price":2}]})"},
           {"leg that is no object", order, R"({"legs":[5]})"},
           {"string quantity", position, R"({"quantity":"10"})"},
           {"float time", position, R"({"time":1.0})"},
           {"numeric positionCode", position, R"({"positionKey":{"positionCode":7}})"},
           {"int32 overflow", instrument, R"({"precision":2147483648})"},
           {"numeric additional field", instrument, R"({"additionalFields":{"a":1}})"},
           {"string metric", metrics, R"({"equity":"NaN"})"},
       }) {
    EXPECT_FALSE(c.decodes(c.json)) << c.what;
  }
}

TEST(RecordDecode, PositionAndInstrument) {
  // The negative quantity decodes as a plain signed number. instrumentId 991 becomes the text
  // "991", takeProfit stays raw JSON and a null stopLoss becomes nullopt.
  auto p = decoded<Position>(R"({"uid":"u","accountId":"A","quantity":-5,
      "positionKey":{"instrumentId":991,"positionCode":"PC"},"time":1,"takeProfit":{"p":1},
      "stopLoss":null})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->quantity, -5.0);
  ASSERT_TRUE(p->position_key);
  EXPECT_EQ(p->position_key->instrument_id, "991");
  EXPECT_EQ(p->take_profit, Json::parse(R"({"p":1})"));
  EXPECT_EQ(p->stop_loss, std::nullopt);

  auto i = decoded<Instrument>(R"({"id":"X1","symbol":"AAPL","precision":2,"lotSize":1,
      "open":true,"additionalFields":{"borrow":"ETB"}})");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->precision, 2);
  EXPECT_EQ(i->lot_size, 1.0);
  // additionalFields decodes only into string values. The mismatch case above shows that a numeric
  // value fails the whole instrument.
  EXPECT_EQ(i->additional_fields, (std::map<std::string, std::string>{{"borrow", "ETB"}}));

  auto m = decoded<AccountMetrics>("{}");
  ASSERT_TRUE(m) << "a record of absent metrics is valid";
  EXPECT_EQ(*m, AccountMetrics{});
}

// Fields that were never set are written as null, not left out, and keys follow a fixed order
// whatever order the struct was filled in. Non-finite doubles are written as null too: limitPrice
// holds infinity and averagePrice holds NaN.
TEST(OrderToJson, AllOutFieldsInDeclaredOrder) {
  Order o;
  o.order_id = "9";
  o.final_status = true;
  o.limit_price = std::numeric_limits<double>::infinity();
  o.quantity = 10;
  o.average_price = std::numeric_limits<double>::quiet_NaN();
  o.version = 3;
  o.time_in_force = "DAY";
  o.created_time = 5;  // read-only fields are never written
  // instruments is set but does not appear among the written keys, like created_time.
  o.instruments = Json::array();
  const auto j = order_to_json(o);

  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"account",
                                            "orderId",
                                            "orderCode",
                                            "version",
                                            "clientOrderId",
                                            "actionCode",
                                            "legCount",
                                            "type",
                                            "instrument",
                                            "status",
                                            "finalStatus",
                                            "side",
                                            "tif",
                                            "legs",
                                            "issueTime",
                                            "transactionTime",
                                            "orderChainId",
                                            "quantity",
                                            "limitPrice",
                                            "averagePrice",
                                            "filledQuantity",
                                            "remainingQuantity",
                                            "rejectReason",
                                            "timeInForce"}));
  // quantity prints as 10.0 because it is written as a double; orderId stays the text "9".
  EXPECT_EQ(j.dump(),
            R"({"account":null,"orderId":"9","orderCode":null,"version":3,"clientOrderId":null,)"
            R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
            R"("finalStatus":true,"side":null,"tif":null,"legs":null,"issueTime":null,)"
            R"("transactionTime":null,"orderChainId":null,"quantity":10.0,"limitPrice":null,)"
            R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,)"
            R"("rejectReason":null,"timeInForce":"DAY"})");
}

// Each leg becomes an object with the same eight keys in fixed order. Unset leg fields and the
// negative infinity in quantity are written as null.
TEST(OrderToJson, LegsAsObjectsOfEightKeys) {
  Order o;
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.price = 1.5;
  leg.quantity = -std::numeric_limits<double>::infinity();
  o.legs = std::vector<OrderLeg>{leg};
  EXPECT_EQ(order_to_json(o)["legs"].dump(2),
            "[\n"
            "  {\n"
            "    \"instrument\": \"AAPL\",\n"
            "    \"positionEffect\": null,\n"
            "    \"price\": 1.5,\n"
            "    \"legRatio\": null,\n"
            "    \"quantity\": null,\n"
            "    \"filledQuantity\": null,\n"
            "    \"remainingQuantity\": null,\n"
            "    \"averagePrice\": null\n"
            "  }\n"
            "]");
  // An empty but present legs vector is written as [], unlike an unset one, which is written as
  // null.
  o.legs = std::vector<OrderLeg>{};
  EXPECT_EQ(order_to_json(o)["legs"].dump(), "[]");
}

TEST(EpochMsToIso, EdgeCases) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Milliseconds are truncated to whole seconds: 1999 prints the same second as 1000. A negative
  // value with a leftover fraction, such as -1 or -1001, gives an empty string, while whole
  // negative seconds format normally. Years outside 0 to 9999 get a sign and extra digits, and
  // values past the largest and smallest years listed give an empty string. The two int64 extremes
  // are rounded to whole seconds, so only their range makes them fail.
  for (const auto& c : std::vector<Case>{
           {0, "1970-01-01T00:00:00Z"},
           {1999, "1970-01-01T00:00:01Z"},
           {-1000, "1969-12-31T23:59:59Z"},
           {-1, ""},
           {-1001, ""},
           {-86400000, "1969-12-31T00:00:00Z"},
           {1709528400000, "2024-03-04T05:00:00Z"},
           {951782400000, "2000-02-29T00:00:00Z"},
           {253402300799000, "9999-12-31T23:59:59Z"},
           {253402300800000, "+10000-01-01T00:00:00Z"},
           {-62167219200000, "0000-01-01T00:00:00Z"},
           {-62198755200000, "-0001-01-01T00:00:00Z"},
           {8210298412799000, "+262143-12-31T23:59:59Z"},
           {8210298412800000, ""},
           {-8334632851200000, "-262144-01-01T00:00:00Z"},
           {-8334632851201000, ""},
           {std::numeric_limits<std::int64_t>::max() / 1000 * 1000, ""},
           {std::numeric_limits<std::int64_t>::min() / 1000 * 1000, ""},
       }) {
    EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text) << c.ms;
  }
}

TEST(ShortLocateStatus, PrintsVariantName) {
  const std::vector<std::pair<ShortLocateStatus, std::string>> names = {
      {ShortLocateStatus::Pending, "Pending"},   {ShortLocateStatus::Quoted, "Quoted"},
      {ShortLocateStatus::Accepted, "Accepted"}, {ShortLocateStatus::Declined, "Declined"},
      {ShortLocateStatus::Expired, "Expired"},   {ShortLocateStatus::Failed, "Failed"}};
  // to_string returns the enumerator's own name for each of the six statuses.
  for (const auto& [status, name] : names) EXPECT_EQ(to_string(status), name);
}

}  // namespace
}  // namespace lodestar
