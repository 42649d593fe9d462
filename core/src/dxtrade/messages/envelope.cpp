// The message envelope: decoding it, choosing the body decoder, and the
// account id text.
#include <array>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/message_bodies.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

// Array envelopes are positional (type, accountId, body); envelope_from_array refuses an array
// longer than this rather than ignoring the extra elements.
constexpr std::size_t kMaxArrayEnvelope = 3;  // type, accountId, body

// Pairs a message type string with the function that decodes its body.
struct TypeEntry {
  std::string_view msg_type;
  BodyDecoder decoder;
};

// body_decoder_for searches this table in order and takes the first match. Several short-locate
// types share decode_short_locate_update. A type that is not listed gets no decoder and ends up as
// msg::Unknown.
constexpr std::array kBodyDecoders{
    TypeEntry{"ACCOUNTS", decode_accounts},
    TypeEntry{"ACCOUNT_SWITCHED", decode_account_switched},
    TypeEntry{"ACCOUNT_METRICS", decode_account_metrics},
    TypeEntry{"ORDERS", decode_orders},
    TypeEntry{"POSITIONS", decode_positions},
    TypeEntry{"INSTRUMENTS", decode_instruments},
    TypeEntry{"QUOTE", decode_quotes},
    TypeEntry{"TRADE", decode_trades},
    TypeEntry{"SUMMARY", decode_summaries},
    TypeEntry{"SHORT_LOCATE_DESTINATIONS", decode_short_locate_destinations},
    TypeEntry{"SHORT_LOCATE_UPDATE", decode_short_locate_update},
    TypeEntry{"SHORT_LOCATE_QUOTE", decode_short_locate_update},
    TypeEntry{"SHORT_LOCATE_STATUS", decode_short_locate_update},
    TypeEntry{"SHORT_LOCATE_REQUEST", decode_short_locate_update},
    TypeEntry{"SHORT_LOCATE_ORDER", decode_short_locate_orders},
    TypeEntry{"ZIRA_DEFAULT_BROKERAGE_ROUTING", decode_default_routes},
    TypeEntry{"USER_SETTINGS", decode_user_settings},
    TypeEntry{"LADDER", decode_ladder},
    TypeEntry{"TIME_AND_SALE", decode_time_and_sale},
    TypeEntry{"MESSAGE", decode_order_rejections},
};

// kind_name looks names up by message.index(), so this order must follow the order of
// DxTradeMessage's alternatives.
constexpr std::array<const char*, std::variant_size_v<DxTradeMessage>> kKindNames{
    "Accounts",
    "AccountSwitched",
    "AccountMetrics",
    "Orders",
    "Positions",
    "Instruments",
    "Quotes",
    "Trades",
    "Summaries",
    "ShortLocateDestinations",
    "ShortLocateUpdate",
    "ShortLocateOrders",
    "DefaultRoutes",
    "UserSettings",
    "Ladder",
    "TimeAndSale",
    "OrderRejectReasons",
    "Unknown",
};

// Refuses an object that held any key twice, and one whose "type" is absent or not a string.
// "accountId" and "body" are optional and keep WsEnvelope's defaults when absent.
std::optional<WsEnvelope> envelope_from_object(Json& value) {
  if (has_duplicate_keys(value)) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  WsEnvelope envelope;
  // The type string is moved out of the parsed value, which is why the value is taken by non-const
  // reference.
  envelope.msg_type = std::move(type->get_ref<std::string&>());
  if (auto account = value.find("accountId"); account != value.end()) {
    envelope.account_id = std::move(*account);
  }
  if (auto body = value.find("body"); body != value.end()) envelope.body = std::move(*body);
  return envelope;
}

std::optional<WsEnvelope> envelope_from_array(Json& value) {
  // An empty array or a non-string first element is refused. For example, ["QUOTE"] yields a type
  // with no account id and no body.
  if (value.empty() || value.size() > kMaxArrayEnvelope || !value[0].is_string()) {
    return std::nullopt;
  }
  WsEnvelope envelope;
  envelope.msg_type = std::move(value[0].get_ref<std::string&>());
  if (value.size() > 1) envelope.account_id = std::move(value[1]);
  if (value.size() > 2) envelope.body = std::move(value[2]);
  return envelope;
}

// True when some object in the tree held a key twice (and so carries the mark).
bool holds_duplicate_marks(const Json& root) {
  // Walks the tree with an explicit stack instead of recursion, so a deeply nested body cannot
  // exhaust the call stack. Every object at every level is checked.
  std::vector<const Json*> pending{&root};  // a stack: nesting depth is the sender's choice
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      if (has_duplicate_keys(*node)) return true;
      for (const auto& member : node->items()) pending.push_back(&member.value());
    } else if (node->is_array()) {
      for (const auto& item : *node) pending.push_back(&item);
    }
  }
  return false;
}

// The body as a plain reader would keep it, moved when there is nothing to strip.
Json plain_body(Json&& body) {
  // Copies only when there are marks to strip; otherwise the body is moved as it is.
  if (holds_duplicate_marks(body)) return strip_duplicate_marks(body);
  return std::move(body);
}

}  // namespace

// Returns nullptr for a type with no entry; into_message treats that as Unknown.
BodyDecoder body_decoder_for(std::string_view msg_type) {
  for (const TypeEntry& entry : kBodyDecoders) {
    if (entry.msg_type == msg_type) return entry.decoder;
  }
  return nullptr;
}

const char* kind_name(const DxTradeMessage& message) {
  // A valueless variant's index() is variant_npos, which would index past the table, so that case
  // is answered first.
  if (message.valueless_by_exception()) return "Unknown";
  return kKindNames[message.index()];
}

std::optional<WsEnvelope> WsEnvelope::from_json(Json value) {
  // Moves the members out, so the body is never copied.
  if (value.is_object()) return envelope_from_object(value);
  if (value.is_array()) return envelope_from_array(value);
  return std::nullopt;
}

// Consumes the envelope. Any failure gives msg::Unknown carrying the original type and body: an
// unlisted type, a decoder returning an empty result, or a std::exception thrown during decoding.
DxTradeMessage WsEnvelope::into_message() && {
  try {
    if (BodyDecoder decoder = body_decoder_for(msg_type)) {
      // Decoders read the body in place, so it is still intact for Unknown.
      if (BodyResult decoded = decoder(body, value_to_string(account_id))) {
        return std::move(*decoded);
      }
    }
  } catch (const std::exception&) {
    // A library throw (allocation) is one more body that did not decode.
  }
  return msg::Unknown{std::move(msg_type), plain_body(std::move(body))};
}

// Null becomes "". A string is returned as it is. A number is dumped, so 12345 becomes "12345".
// Anything else (bool, object, array) is dumped compactly after duplicate marks are stripped, with
// invalid UTF-8 replaced rather than throwing.
std::string value_to_string(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    default:
      return strip_duplicate_marks(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace lodestar::dxtrade
