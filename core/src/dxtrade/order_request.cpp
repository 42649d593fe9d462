/*
 * Builds the JSON bodies sent to place an order and to close a position, and turns an order
 * pre-check answer into one log line. order_request assembles a single-leg request from a
 * NewOrder, passing the instrument id through parse_instrument_id and the quantity through
 * signed_quantity, and adds prices only for order types that use them. close_position_request uses
 * ordered_json, so its keys keep insertion order: accountId, positionCode, symbol inside
 * positionKey, then requestId. precheck_summary parses the answer without throwing and, when it
 * has no numeric resultingBP, logs the raw body cut to 500 characters instead.
 */
#include "lodestar/dxtrade/order_request.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace lodestar::dxtrade {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whole values beyond the 64-bit range saturate. 2^63 is exact as a double,
// so the comparisons below are exact too.
std::int64_t clamp_to_int64(double whole) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (whole >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  // Inside the open range the cast is exact, since callers pass whole values.
  return static_cast<std::int64_t>(whole);
}

// The first `count` characters of valid UTF-8 text (continuation bytes do not
// start a character).
std::string_view first_chars(std::string_view text, std::size_t count) {
  // Counts only lead bytes and stops at the lead byte after `count` characters, so a multi-byte
  // character is never split: "héllo" with count 2 returns "hé", three bytes. Shorter text comes
  // back whole.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// A missing or non-numeric member reads as 0.0, which the summary prints as 0.0000.
double number_or_zero(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_number() ? it->get<double>() : 0.0;
}

// True only for a metrics object holding boolean true; a string "true" or a missing metrics counts
// as false.
bool potential_day_trader(const nlohmann::json& doc) {
  auto metrics = doc.find("metrics");
  if (metrics == doc.end() || !metrics->is_object()) return false;
  auto flag = metrics->find("potentialDayTrader");
  return flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

// Accepts one optional sign followed by digits only; empty text, a lone sign, spaces and
// overflowing values (from_chars reports out of range) give nullopt. "+42" gives 42 and "-7" gives
// -7.
std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  if (text.size() == (signed_text ? 1u : 0u)) return std::nullopt;
  for (std::size_t i = signed_text ? 1 : 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// NaN or infinity becomes JSON null and zero becomes 0.0. The sign of the input is ignored: "SELL"
// (case-sensitive) makes it negative and any other side positive. Whole values go out as integers,
// so SELL 100.0 gives -100 and BUY 2.5 stays 2.5.
nlohmann::json signed_quantity(std::string_view side, double quantity) {
  if (!std::isfinite(quantity)) return nullptr;
  const double magnitude = std::fabs(quantity);
  if (magnitude == 0.0) return 0.0;
  const double value = side == "SELL" ? -magnitude : magnitude;
  if (std::trunc(value) == value) return clamp_to_int64(value);
  return value;
}

nlohmann::json order_request(const NewOrder& order, std::string_view account_id,
                             const std::optional<std::string>& default_stock_route,
                             std::string request_id) {
  nlohmann::json leg = nlohmann::json::object();
  if (order.instrument_id) {
    // An id that does not parse is left out of the leg without any error.
    if (auto id = parse_instrument_id(*order.instrument_id)) leg["instrumentId"] = *id;
  }
  // A reducing leg names the position it closes; without the code a hedging
  // account would open an opposite position instead.
  if (order.position_code) leg["positionCode"] = *order.position_code;
  leg["positionEffect"] = order.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = order.symbol;

  nlohmann::json request = nlohmann::json::object();
  request["accountId"] = account_id;
  if (default_stock_route) {
    request["additionalParameters"] = {{"DXBRO_ROUTING", *default_stock_route}};
  }
  request["legs"] = nlohmann::json::array({std::move(leg)});
  const std::string& type = order.order_type;
  // A limit price given for any other type, such as MARKET, is dropped.
  if (order.limit_price && (type == "LIMIT" || type == "STOP_LIMIT")) {
    request["limitPrice"] = *order.limit_price;
  }
  request["orderSide"] = order.side;
  request["orderType"] = type;
  request["quantity"] = signed_quantity(order.side, order.quantity);
  request["requestId"] = std::move(request_id);
  if (order.stop_price && (type == "STOP_MARKET" || type == "STOP_LIMIT")) {
    request["stopPrice"] = *order.stop_price;
  }
  request["timeInForce"] = order.time_in_force;
  return request;
}

nlohmann::ordered_json close_position_request(const std::optional<std::string>& account_id,
                                              std::string_view position_code,
                                              std::string_view symbol, std::string request_id) {
  nlohmann::ordered_json key = nlohmann::ordered_json::object();
  if (account_id) key["accountId"] = *account_id;
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["positionKey"] = std::move(key);
  request["requestId"] = std::move(request_id);
  return request;
}

std::string precheck_summary(std::uint16_t status, std::string_view body) {
  // Passing false for exceptions makes invalid JSON come back as a discarded value instead of
  // throwing.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  const bool has_bp = !doc.is_discarded() && doc.is_object() && doc.contains("resultingBP") &&
                      doc["resultingBP"].is_number();
  if (!has_bp) {
    return fmt::format("[order] pre-check response ({}): {}", status, first_chars(body, 500));
  }
  return fmt::format("[order] pre-check ({}): resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
                     status, doc["resultingBP"].get<double>(),
                     number_or_zero(doc, "estimatedBPEffect"), potential_day_trader(doc));
}

}  // namespace lodestar::dxtrade
