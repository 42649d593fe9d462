// DXtrade platform messages: the text of one Atmosphere WebSocket message in,
// an optional tracking id and typed messages out, then broker events.
// Pure functions over text and JSON; none of them fails: what does not decode
// is dropped (frame parts) or becomes an Unknown message (bodies).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lodestar/core/events.hpp"
#include "lodestar/core/types.hpp"
#include "lodestar/dxtrade/message_wire.hpp"

namespace lodestar::dxtrade {

namespace msg {
struct Accounts {
  AccountsBody body;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  std::string account_id;
  lodestar::AccountMetrics metrics;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct Quotes {
  std::vector<PriceQuote> quotes;
};
struct Trades {
  std::vector<PriceQuote> quotes;
};
// Validated summaries; they carry no quote fields, so the list stays empty.
struct Summaries {
  std::vector<PriceQuote> quotes;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
};
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
};
struct DefaultRoutes {
  RouteMap routes;
};
struct UserSettings {
  SettingsMap settings;
};
struct Ladder {
  std::vector<LadderBookWire> books;
};
struct TimeAndSale {
  std::vector<TimeAndSaleSymbolWire> symbols;
};
struct OrderRejectReasons {
  std::vector<OrderRejection> rejections;
};
// Any other type, or a listed type whose body did not decode.
struct Unknown {
  std::string msg_type;
  Json raw;
};
}  // namespace msg

// The variant order is part of the contract.
using DxTradeMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetrics, msg::Orders,
                 msg::Positions, msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries,
                 msg::ShortLocateDestinations, msg::ShortLocateUpdate, msg::ShortLocateOrders,
                 msg::DefaultRoutes, msg::UserSettings, msg::Ladder, msg::TimeAndSale,
                 msg::OrderRejectReasons, msg::Unknown>;

// The kind's name ("Accounts" ... "Unknown"), for diagnostics and statistics.
const char* kind_name(const DxTradeMessage& message);

// The JSON object (or [type, accountId, body] array) that carries one message.
struct WsEnvelope {
  std::string msg_type;  // "type", required string
  Json account_id;       // "accountId", null when absent
  Json body;             // "body", null when absent

  // Nullopt when the value is not an envelope (no string type, a duplicate key,
  // a fourth array element, not an object or array).
  static std::optional<WsEnvelope> from_json(Json value);
  // Exactly one message: the decoded body, or Unknown with the body as raw.
  DxTradeMessage into_message() &&;
};

struct AtmosphereFrame {
  std::optional<std::string> tracking_id;
  std::vector<DxTradeMessage> messages;  // in the order their envelopes appear
};

// Splits one WebSocket text into envelopes. Atmosphere length prefixes
// ("len|payload", len in UTF-16 code units) are honoured so batched envelopes
// and envelopes holding "|" survive; where a prefix does not fit, the rest of
// the text is split at every "|" instead.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

// null -> "", string -> its content, number -> as the JSON writer prints it,
// anything else -> compact JSON text.
std::string value_to_string(const Json& value);

// The broker events one message stands for, in order; Unknown gives none.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

}  // namespace lodestar::dxtrade
