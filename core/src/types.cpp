/*
 * Decodes broker JSON records into typed structs, writes orders back out as ordered JSON, names
 * short-locate statuses, and turns epoch milliseconds into ISO 8601 text. Each decode builds a
 * FieldReader on the value, chains one read per field with the rule that checks and converts it,
 * and returns finish(), which is false once the reader has failed. Nested records reuse the same
 * decode overloads through as_record and leg_list. order_to_json goes the other way with a fixed
 * key order. epoch_ms_to_iso splits milliseconds into days and seconds and converts the days with
 * civil_from_days.
 */
#include "lodestar/core/types.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lodestar/core/json_fields.hpp"

namespace lodestar {

namespace {

// Record decoders as field rules, for nested records and lists of them.
constexpr auto as_record = [](const Json& v, auto& out) { return decode(v, out); };
// Fixes the element type to OrderLeg and hands list_of as_record as the element rule.
constexpr auto leg_list = [](const Json& v, std::vector<OrderLeg>& out) {
  return rule::list_of(v, out, as_record);
};

}  // namespace

// Every enumerator has its own name; a value outside the enum falls through to "Pending".
const char* to_string(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

// rule::float64 accepts integers as well as floats, so 100 and 100.0 both read as 100.0.
bool decode(const Json& value, AccountMetrics& out) {
  FieldReader r(value);
  r.optional("availableFunds", out.available_funds, rule::float64)
      .optional("openPl", out.open_pl, rule::float64)
      .optional("equity", out.equity, rule::float64)
      .optional("initialMargin", out.initial_margin, rule::float64)
      .optional("maintenanceMargin", out.maintenance_margin, rule::float64)
      .optional("netLiquidation", out.net_liquidation, rule::float64)
      .optional("cashWithoutLoan", out.cash_without_loan, rule::float64)
      .optional("stockBuyingPower", out.stock_buying_power, rule::float64)
      .optional("settledFunds", out.settled_funds, rule::float64)
      .optional("dayClosedPl", out.day_closed_pl, rule::float64)
      .optional("dayNetPl", out.day_net_pl, rule::float64)
      .optional("dayOpenPl", out.day_open_pl, rule::float64);
  return r.finish();
}

// instrumentId accepts 123 or "123" and gives the text 123 either way. fill_symbols compares that
// text with Instrument ids decoded by the same rule.
bool decode(const Json& value, PositionKey& out) {
  FieldReader r(value);
  r.optional("instrumentId", out.instrument_id, rule::string_or_number)
      .optional("positionCode", out.position_code, rule::text);
  return r.finish();
}

// positionKey is decoded as a nested PositionKey. takeProfit and stopLoss are kept as raw JSON
// with marks removed. The time fields must be integers within int64; floats are refused.
bool decode(const Json& value, Position& out) {
  FieldReader r(value);
  r.optional("uid", out.uid, rule::text)
      .optional("accountId", out.account_id, rule::text)
      .optional("positionKey", out.position_key, as_record)
      .optional("quantity", out.quantity, rule::float64)
      .optional("cost", out.cost, rule::float64)
      .optional("costBasis", out.cost_basis, rule::float64)
      .optional("openCost", out.open_cost, rule::float64)
      .optional("marginRate", out.margin_rate, rule::float64)
      .optional("time", out.time, rule::integer)
      .optional("modifiedTime", out.modified_time, rule::integer)
      .optional("userLogin", out.user_login, rule::text)
      .optional("takeProfit", out.take_profit, rule::raw)
      .optional("stopLoss", out.stop_loss, rule::raw)
      .optional("symbol", out.symbol, rule::text);
  return r.finish();
}

// The nan_as_none reads never fail the record: missing, null or non-number values all give empty.
// For an array record they take elements by position, so moving one of them changes which element
// it reads.
bool decode(const Json& value, OrderLeg& out) {
  FieldReader r(value);
  r.optional("instrument", out.instrument, rule::text)
      .optional("positionEffect", out.position_effect, rule::text)
      .nan_as_none("price", out.price)
      .nan_as_none("legRatio", out.leg_ratio)
      .nan_as_none("quantity", out.quantity)
      .nan_as_none("filledQuantity", out.filled_quantity)
      .nan_as_none("remainingQuantity", out.remaining_quantity)
      .nan_as_none("averagePrice", out.average_price);
  return r.finish();
}

// orderId and orderChainId take strings or numbers, legs go through leg_list, and prices and
// quantities go through nan_as_none.
bool decode(const Json& value, Order& out) {
  FieldReader r(value);
  r.optional("account", out.account, rule::text)
      .optional("orderId", out.order_id, rule::string_or_number)
      .optional("orderCode", out.order_code, rule::text)
      .optional("version", out.version, rule::integer)
      .optional("clientOrderId", out.client_order_id, rule::text)
      .optional("actionCode", out.action_code, rule::text)
      .optional("legCount", out.leg_count, rule::integer)
      .optional("type", out.order_type, rule::text)
      .optional("instrument", out.instrument, rule::text)
      .optional("status", out.status, rule::text)
      .optional("finalStatus", out.final_status, rule::boolean)
      .optional("side", out.side, rule::text)
      .optional("tif", out.tif, rule::text)
      .optional("legs", out.legs, leg_list)
      .optional("issueTime", out.issue_time, rule::text)
      .optional("transactionTime", out.transaction_time, rule::text)
      .optional("orderChainId", out.order_chain_id, rule::string_or_number)
      .nan_as_none("quantity", out.quantity)
      .nan_as_none("limitPrice", out.limit_price)
      .nan_as_none("averagePrice", out.average_price)
      .nan_as_none("filledQuantity", out.filled_quantity)
      .nan_as_none("remainingQuantity", out.remaining_quantity)
      .optional("rejectReason", out.reject_reason, rule::text)
      .optional("timeInForce", out.time_in_force, rule::text)
      .optional("instruments", out.instruments, rule::raw)
      .optional("createdTime", out.created_time, rule::integer)
      .optional("modifiedTime", out.modified_time, rule::integer)
      .optional("lastFillTime", out.last_fill_time, rule::integer)
      .nan_as_none("stopPrice", out.stop_price);
  return r.finish();
}

// The precision fields must fit in int32. additionalFields must be an object of strings without
// duplicate keys.
bool decode(const Json& value, Instrument& out) {
  FieldReader r(value);
  r.optional("id", out.id, rule::string_or_number)
      .optional("symbol", out.symbol, rule::text)
      .optional("description", out.description, rule::text)
      .optional("type", out.instrument_type, rule::text)
      .optional("subtype", out.subtype, rule::text)
      .optional("currency", out.currency, rule::text)
      .optional("currencyPrecision", out.currency_precision, rule::int32)
      .optional("precision", out.precision, rule::int32)
      .optional("pipsSize", out.pips_size, rule::float64)
      .optional("quantityIncrement", out.quantity_increment, rule::float64)
      .optional("quantityPrecision", out.quantity_precision, rule::int32)
      .optional("priceIncrement", out.price_increment, rule::float64)
      .optional("lotSize", out.lot_size, rule::float64)
      .optional("multiplier", out.multiplier, rule::float64)
      .optional("open", out.open, rule::boolean)
      .optional("tradingHours", out.trading_hours, rule::text)
      .optional("additionalFields", out.additional_fields, rule::text_map);
  return r.finish();
}

namespace {

using OJson = nlohmann::ordered_json;

template <class T>
OJson or_null(const std::optional<T>& v) {
  // An empty optional becomes JSON null rather than a missing key.
  if (v) return OJson(*v);
  return nullptr;
}

// Examples: nullopt gives null, 1.5 gives 1.5, and NaN or infinity gives null.
OJson number_or_null(const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return *v;
  return nullptr;
}

// Every key is written, with null for empty values, so each leg has the same shape.
OJson leg_to_json(const OrderLeg& leg) {
  OJson j = OJson::object();
  j["instrument"] = or_null(leg.instrument);
  j["positionEffect"] = or_null(leg.position_effect);
  j["price"] = number_or_null(leg.price);
  j["legRatio"] = number_or_null(leg.leg_ratio);
  j["quantity"] = number_or_null(leg.quantity);
  j["filledQuantity"] = number_or_null(leg.filled_quantity);
  j["remainingQuantity"] = number_or_null(leg.remaining_quantity);
  j["averagePrice"] = number_or_null(leg.average_price);
  return j;
}

}  // namespace

// ordered_json keeps insertion order, so keys come out in the order written here. Only these keys
// are written, and empty values appear as null.
nlohmann::ordered_json order_to_json(const Order& o) {
  OJson j = OJson::object();
  j["account"] = or_null(o.account);
  j["orderId"] = or_null(o.order_id);
  j["orderCode"] = or_null(o.order_code);
  j["version"] = or_null(o.version);
  j["clientOrderId"] = or_null(o.client_order_id);
  j["actionCode"] = or_null(o.action_code);
  j["legCount"] = or_null(o.leg_count);
  j["type"] = or_null(o.order_type);
  j["instrument"] = or_null(o.instrument);
  j["status"] = or_null(o.status);
  j["finalStatus"] = or_null(o.final_status);
  j["side"] = or_null(o.side);
  j["tif"] = or_null(o.tif);
  // An empty legs vector gives [], while absent legs give null.
  if (o.legs) {
    OJson legs = OJson::array();
    for (const auto& leg : *o.legs) legs.push_back(leg_to_json(leg));
    j["legs"] = std::move(legs);
  } else {
    j["legs"] = nullptr;
  }
  j["issueTime"] = or_null(o.issue_time);
  j["transactionTime"] = or_null(o.transaction_time);
  j["orderChainId"] = or_null(o.order_chain_id);
  j["quantity"] = number_or_null(o.quantity);
  j["limitPrice"] = number_or_null(o.limit_price);
  j["averagePrice"] = number_or_null(o.average_price);
  j["filledQuantity"] = number_or_null(o.filled_quantity);
  j["remainingQuantity"] = number_or_null(o.remaining_quantity);
  j["rejectReason"] = or_null(o.reject_reason);
  j["timeInForce"] = or_null(o.time_in_force);
  return j;
}

namespace {

// Supported calendar range, as the platform's own date library has it.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

// Filled by civil_from_days, with month in 1..12 and day in 1..31.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
  // Works in eras of 146097 days (400 Gregorian years), rounding era down for negative counts.
  // Years are counted from March, with mp 0 meaning March. Example z=0: z becomes 719468, era 4,
  // doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m 1. Since January falls in the March-based
  // year 1969, the year returned is 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {m <= 2 ? y + 1 : y, m, d};
}

// Four digits at least; a sign outside 0..9999, as ISO 8601 extended years have it.
std::string format_year(std::int64_t year) {
  // Examples: 12345 gives "+12345", 42 gives "0042", -5 gives "-0005" and 0 gives "0000". 32 bytes
  // hold any int64 with its sign.
  char buf[32];
  if (year > 9999) {
    std::snprintf(buf, sizeof buf, "+%lld", static_cast<long long>(year));
  } else if (year < 0) {
    std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-year));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  }
  return buf;
}

}  // namespace

// Returns an empty string for instants it cannot express; milliseconds are not written in the
// text.
std::string epoch_ms_to_iso(std::int64_t ms) {
  const std::int64_t seconds = ms / 1000;
  // A negative remainder wraps to a huge unsigned nanosecond count, which is
  // rejected: such instants have no text form.
  const auto nanos = static_cast<std::uint32_t>((ms % 1000) * 1'000'000);
  // A remainder of 0..999 gives at most 999,000,000, below the bound, so only negative remainders
  // are refused. Example: -1 ms gives -1,000,000, which wraps to 4,293,967,296 and returns "".
  // -1000 ms passes.
  if (nanos >= 2'000'000'000u) return "";
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  // Division truncates toward zero, so a negative second count leaves a negative remainder and one
  // day is borrowed. Example: -1000 ms gives seconds -1, days 0 and second_of_day -1, which
  // becomes 86399 with days -1, that is 23:59:59 on the day before the epoch.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear) return "";
  char time[32];
  // The year is formatted separately because it may be signed or wider than four digits, so this
  // part begins with the dash before the month.
  std::snprintf(time, sizeof time, "-%02u-%02uT%02d:%02d:%02dZ", date.month, date.day,
                static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  return format_year(date.year) + time;
}

}  // namespace lodestar
