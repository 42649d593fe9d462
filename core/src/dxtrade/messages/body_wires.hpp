// Wire records of the market-data and short-locate bodies, and the steps that
// finish a decoded body into its message. Shared by the two body decoders
// (straight from the bytes, and through the DOM) so both finish alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/types.hpp"

namespace lodestar::dxtrade {

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<std::int64_t> date;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> last_direction;
};

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  std::optional<std::int64_t> open_interest;
  std::optional<std::int64_t> quantity;
};

// One locate order as the platform lists it; unused fields are still read so
// that a wrong type fails the body.
struct ShortLocateOrderWire {
  std::int64_t order_id = 0;
  std::string account_id;
  std::string account_code;
  std::int64_t created_time = 0;
  std::string state;
  std::string symbol;
  std::int64_t requested_quantity = 0;
  std::int64_t offer_quantity = 0;
  std::int64_t filled_quantity = 0;
  double offer_price = 0;
  double fill_price = 0;
  double total_price = 0;
  std::string provider;
  std::int64_t expires_in = 0;
  std::optional<std::string> reject_reason;
};

struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> request_id;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requested_quantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> available_quantity;
  std::optional<double> rate;
  std::optional<double> rate_per_share;
  std::optional<double> total_cost;
  std::optional<std::string> expires_at;
  std::optional<std::int64_t> expiration_time;
  std::optional<std::int64_t> created_time;
  std::optional<std::string> message;
};

// Fills what the platform leaves out of an order from its other fields.
void complete_order(Order& order, const std::string& account_id);

// Elements without a symbol are dropped.
std::vector<PriceQuote> quotes_from(std::vector<QuoteWire>&& wires);
std::vector<PriceQuote> quotes_from(std::vector<TradeWire>&& wires);

ShortLocateRequest request_from(ShortLocateOrderWire&& wire);
// Nullopt when the update carries neither "id" nor "requestId".
std::optional<ShortLocateRequest> request_from(ShortLocateUpdateBody&& body);

// A decimal float text for the summary's tolerant float: optional sign, digits
// with an optional point and exponent, or inf/infinity/nan in any case.
std::optional<double> parse_float_text(std::string_view s);

}  // namespace lodestar::dxtrade
