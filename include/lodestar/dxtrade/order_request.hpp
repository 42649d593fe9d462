// The JSON bodies of order entry and position closing, and the summary line
// of an order pre-check: built without a network so they can be checked byte
// for byte.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/core/types.hpp"

namespace lodestar::dxtrade {

// An optional "+" or "-" and decimal digits within the signed 64-bit range;
// anything else (empty, a lone sign, spaces, letters, overflow) is nothing.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

// The quantity member: the magnitude, negative when the side is exactly
// "SELL". A whole non-zero value is an integer (clamped to the 64-bit range),
// zero is 0.0, any other value a float, and a value that is not finite null.
nlohmann::json signed_quantity(std::string_view side, double quantity);

// The order request. nlohmann::json keeps object members sorted by name,
// which is the order the platform's client sends them in.
nlohmann::json order_request(const NewOrder& order, std::string_view account_id,
                             const std::optional<std::string>& default_stock_route,
                             std::string request_id);

// The close request, members in the platform's order (positionKey with
// accountId, positionCode, symbol; then requestId). Without an account the
// accountId member is left out.
nlohmann::ordered_json close_position_request(const std::optional<std::string>& account_id,
                                              std::string_view position_code,
                                              std::string_view symbol, std::string request_id);

// The "[order] pre-check ..." line (without line feed) for an answered
// pre-check: the buying-power figures when the body is JSON with a numeric
// resultingBP, else the status and the first 500 characters of the body.
std::string precheck_summary(std::uint16_t status, std::string_view body);

}  // namespace lodestar::dxtrade
