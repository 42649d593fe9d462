// Bodies of the market-data message types: quotes, trades, summaries, order
// books and time-and-sale prints.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "body_wires.hpp"
#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/message_bodies.hpp"

namespace lodestar::dxtrade {
namespace {

// Arrays pass this gate as well as objects; which shapes FieldReader then accepts is up to it.
bool is_record(const Json& v) {
  return v.is_object() || v.is_array();
}

// Every quote field is read with optional, and the record's result is whatever finish() reports
// once the chain has run.
bool read_quote(const Json& v, QuoteWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.optional("symbol", out.symbol, rule::text)
      .optional("bid", out.bid, rule::float64)
      .optional("ask", out.ask, rule::float64)
      .optional("markPrice", out.mark_price, rule::float64)
      .optional("date", out.date, rule::integer);
  return r.finish();
}

bool read_trade(const Json& v, TradeWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.optional("symbol", out.symbol, rule::text)
      .optional("last", out.last, rule::float64)
      .optional("volume", out.volume, rule::integer)
      .optional("quantity", out.quantity, rule::integer)
      .optional("time", out.time, rule::integer)
      .optional("lastDirection", out.last_direction, rule::integer);
  return r.finish();
}

// The five day prices go through tolerant_float with an empty default, so a null, "NaN" or "nan"
// leaves the field empty and a numeric string such as "12.5" is parsed instead of rejected.
bool read_summary(const Json& v, SummaryWire& out) {
  if (!is_record(v)) return false;
  const std::optional<double> none;
  FieldReader r(v);
  r.optional("symbol", out.symbol, rule::text)
      .with_default("dayHigh", out.day_high, tolerant_float, none)
      .with_default("dayLow", out.day_low, tolerant_float, none)
      .with_default("dayOpen", out.day_open, tolerant_float, none)
      .with_default("dayClosePrice", out.day_close_price, tolerant_float, none)
      .with_default("prevDayClose", out.prev_day_close, tolerant_float, none)
      .optional("openInterest", out.open_interest, rule::integer)
      .optional("quantity", out.quantity, rule::integer);
  return r.finish();
}

// Both members are read with required; the symbol record sits inside each book as orderBookSymbol.
bool read_ladder_symbol(const Json& v, LadderSymbolWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("symbol", out.symbol, rule::text)
      .required("modelFilter", out.model_filter, rule::text);
  return r.finish();
}

bool read_ladder_exchange(const Json& v, LadderExchangeWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("exchangeCode", out.exchange_code, rule::text)
      .with_default("size", out.size, rule::integer, std::int64_t{0});
  return r.finish();
}

bool read_ladder_exchanges(const Json& v, std::vector<LadderExchangeWire>& out) {
  return rule::list_of(v, out, read_ladder_exchange);
}

// The marketMakerTOs list defaults to empty and each of its entries goes through
// read_ladder_exchange, whose size defaults to 0.
bool read_ladder_level(const Json& v, LadderLevelWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("price", out.price, rule::float64)
      .required("size", out.size, rule::integer)
      .with_default("marketMakerTOs", out.market_maker_t_os, read_ladder_exchanges, {});
  return r.finish();
}

bool read_ladder_levels(const Json& v, std::vector<LadderLevelWire>& out) {
  return rule::list_of(v, out, read_ladder_level);
}

// bids and asks default to empty lists; the books are kept as wire structs and handed on unchanged
// by decode_ladder.
bool read_ladder_book(const Json& v, LadderBookWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("orderBookSymbol", out.order_book_symbol, read_ladder_symbol)
      .with_default("bids", out.bids, read_ladder_levels, {})
      .with_default("asks", out.asks, read_ladder_levels, {});
  return r.finish();
}

// A print's size is read as float64, while a ladder level's size is read as integer.
bool read_print(const Json& v, TimeAndSaleEntryWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("time", out.time, rule::integer)
      .optional("exchangeCode", out.exchange_code, rule::text)
      .required("price", out.price, rule::float64)
      .required("size", out.size, rule::float64)
      .optional("type", out.sale_type, rule::text);
  return r.finish();
}

bool read_prints(const Json& v, std::vector<TimeAndSaleEntryWire>& out) {
  return rule::list_of(v, out, read_print);
}

bool read_time_and_sale_symbol(const Json& v, TimeAndSaleSymbolWire& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.required("symbol", out.symbol, rule::text).with_default("list", out.list, read_prints, {});
  return r.finish();
}

// Only `a` is folded, and only ASCII letters, so `lower` must already be lower case: "INF" matches
// "inf", but "inf" never matches "INF".
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Strips one leading sign, takes inf, infinity and nan in any case, then requires
// digits[.digits][e[sign]digits] with at least one mantissa digit before from_chars runs; "5." and
// ".5" pass, while ".", "1e", "1e+" and "0x1p3" fail.
std::optional<double> parse_float_text(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign was removed above, so "-Infinity" gives -INFINITY; for nan the sign is dropped and
  // "-nan" gives plain NAN.
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return negative ? -INFINITY : INFINITY;
  }
  if (equals_ignoring_case(s, "nan")) return NAN;
  // from_chars would also take "nan(...)" and hex forms: allow only decimal shapes.
  bool digits = false;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  // A text with no mantissa digit, such as "e5" or ".", is rejected here.
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exponent_start) return std::nullopt;
  }
  // Any trailing character, such as the space in "1.5 " or the x in "0x10", ends the match early
  // and is rejected here.
  if (i != s.size()) return std::nullopt;
  double value = 0;
  // from_chars sees the unsigned text; the sign is applied only at the end.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  // Out-of-range texts round to infinity or zero instead of failing.
  if (ec == std::errc::result_out_of_range) {
    // strtod needs a NUL-terminated string, hence the copy; the shape was checked, so it consumes
    // the whole text, e.g. "1e400" gives infinity and "1e-400" gives 0.
    value = std::strtod(std::string(s).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Negating at the end makes "-0" come out as -0.0.
  return negative ? -value : value;
}

// Entries without a symbol are dropped, so the result can be shorter than the input; the final
// slot stays empty for quotes.
std::vector<PriceQuote> quotes_from(std::vector<QuoteWire>&& wires) {
  std::vector<PriceQuote> quotes;
  quotes.reserve(wires.size());
  for (QuoteWire& w : wires) {
    if (!w.symbol) continue;
    quotes.push_back(
        PriceQuote{std::move(*w.symbol), w.bid, w.ask, w.mark_price, w.date, std::nullopt});
  }
  return quotes;
}

// For trades, last fills the slot that mark price fills for quotes, time the date slot and volume
// the final slot; bid and ask stay empty.
std::vector<PriceQuote> quotes_from(std::vector<TradeWire>&& wires) {
  std::vector<PriceQuote> quotes;
  quotes.reserve(wires.size());
  for (TradeWire& w : wires) {
    if (!w.symbol) continue;
    quotes.push_back(
        PriceQuote{std::move(*w.symbol), std::nullopt, std::nullopt, w.last, w.time, w.volume});
  }
  return quotes;
}

// A null, or exactly "NaN" or "nan", empties the field; a number is taken as is; any other string
// goes through parse_float_text, so "NAN" or "-nan" is stored as a NaN value rather than emptied;
// booleans, arrays and objects fail.
bool tolerant_float(const Json& value, std::optional<double>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (value.is_number()) {
    out = value.get<double>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "NaN" || text == "nan") {
    out.reset();
    return true;
  }
  std::optional<double> parsed = parse_float_text(text);
  if (!parsed) return false;
  out = parsed;
  return true;
}

// The string argument is unused; if list_of rejects the body, the whole message decodes to
// nullopt.
BodyResult decode_quotes(const Json& body, const std::string&) {
  std::vector<QuoteWire> wires;
  if (!rule::list_of(body, wires, read_quote)) return std::nullopt;
  return msg::Quotes{quotes_from(std::move(wires))};
}

BodyResult decode_trades(const Json& body, const std::string&) {
  std::vector<TradeWire> wires;
  if (!rule::list_of(body, wires, read_trade)) return std::nullopt;
  return msg::Trades{quotes_from(std::move(wires))};
}

BodyResult decode_summaries(const Json& body, const std::string&) {
  // Validated only: no summary field has a place in a quote yet.
  std::vector<SummaryWire> wires;
  if (!rule::list_of(body, wires, read_summary)) return std::nullopt;
  return msg::Summaries{};
}

BodyResult decode_ladder(const Json& body, const std::string&) {
  std::vector<LadderBookWire> books;
  if (!rule::list_of(body, books, read_ladder_book)) return std::nullopt;
  return msg::Ladder{std::move(books)};
}

BodyResult decode_time_and_sale(const Json& body, const std::string&) {
  std::vector<TimeAndSaleSymbolWire> symbols;
  if (!rule::list_of(body, symbols, read_time_and_sale_symbol)) return std::nullopt;
  return msg::TimeAndSale{std::move(symbols)};
}

}  // namespace lodestar::dxtrade
