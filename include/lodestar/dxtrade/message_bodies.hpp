// Body decoders behind WsEnvelope::into_message, one per message type.
// Each returns nullopt when the body does not decode under its type's rules;
// the envelope then turns it into Unknown with the unchanged body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/core/types.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {

using BodyResult = std::optional<DxTradeMessage>;

// Every decoder takes the body and the envelope's account id text.
using BodyDecoder = BodyResult (*)(const Json& body, const std::string& account_id);

// The decoder of a listed message type, or nullptr for any other type.
BodyDecoder body_decoder_for(std::string_view msg_type);

// Account side.
BodyResult decode_accounts(const Json& body, const std::string& account_id);
BodyResult decode_account_switched(const Json& body, const std::string& account_id);
BodyResult decode_account_metrics(const Json& body, const std::string& account_id);
BodyResult decode_orders(const Json& body, const std::string& account_id);
BodyResult decode_positions(const Json& body, const std::string& account_id);
BodyResult decode_instruments(const Json& body, const std::string& account_id);
BodyResult decode_default_routes(const Json& body, const std::string& account_id);
BodyResult decode_user_settings(const Json& body, const std::string& account_id);
// Writes one "[ws] ORDER REJECTED: ..." line to stderr per rejection found.
BodyResult decode_order_rejections(const Json& body, const std::string& account_id);

// Market data.
BodyResult decode_quotes(const Json& body, const std::string& account_id);
BodyResult decode_trades(const Json& body, const std::string& account_id);
BodyResult decode_summaries(const Json& body, const std::string& account_id);
BodyResult decode_ladder(const Json& body, const std::string& account_id);
BodyResult decode_time_and_sale(const Json& body, const std::string& account_id);

// Short locate.
BodyResult decode_short_locate_destinations(const Json& body, const std::string& account_id);
BodyResult decode_short_locate_orders(const Json& body, const std::string& account_id);
BodyResult decode_short_locate_update(const Json& body, const std::string& account_id);

// The summary record's tolerant float: null and "NaN"/"nan" are absent, numbers
// and decimal strings (inf/infinity/nan in any case) are values; false otherwise.
bool tolerant_float(const Json& value, std::optional<double>& out);

// State words of the locate order list and of locate updates.
ShortLocateStatus locate_order_status(std::string_view state);
ShortLocateStatus locate_update_status(std::string_view word);

// Epoch ms as "%Y-%m-%dT%H:%M:%SZ" (empty when out of range), and the current time so.
std::string locate_time_text(std::int64_t ms);
std::string locate_now_text();

}  // namespace lodestar::dxtrade
