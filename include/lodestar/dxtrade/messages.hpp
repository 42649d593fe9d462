// DXtrade platform messages: the text of one Atmosphere WebSocket message in,
// an optional tracking id and typed messages out, then broker events.
// Pure functions over text and JSON; none of them fails: what does not decode
// is dropped (frame parts) or becomes an Unknown message (bodies).
#pragma once

#include <cstddef>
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
  bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
  std::string account_id;
  bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetrics {
  std::string account_id;
  lodestar::AccountMetrics metrics;
  bool operator==(const AccountMetrics&) const = default;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
  bool operator==(const Orders&) const = default;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
  bool operator==(const Positions&) const = default;
};
struct Instruments {
  std::vector<Instrument> instruments;
  bool operator==(const Instruments&) const = default;
};
struct Quotes {
  std::vector<PriceQuote> quotes;
  bool operator==(const Quotes&) const = default;
};
struct Trades {
  std::vector<PriceQuote> quotes;
  bool operator==(const Trades&) const = default;
};
// Validated summaries; they carry no quote fields, so the list stays empty.
struct Summaries {
  std::vector<PriceQuote> quotes;
  bool operator==(const Summaries&) const = default;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
  bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
  bool operator==(const ShortLocateUpdate&) const = default;
};
struct ShortLocateOrders {
  std::vector<ShortLocateRequest> requests;
  bool operator==(const ShortLocateOrders&) const = default;
};
struct DefaultRoutes {
  RouteMap routes;
  bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
  SettingsMap settings;
  bool operator==(const UserSettings&) const = default;
};
struct Ladder {
  std::vector<LadderBookWire> books;
  bool operator==(const Ladder&) const = default;
};
struct TimeAndSale {
  std::vector<TimeAndSaleSymbolWire> symbols;
  bool operator==(const TimeAndSale&) const = default;
};
struct OrderRejectReasons {
  std::vector<OrderRejection> rejections;
  bool operator==(const OrderRejectReasons&) const = default;
};
// Any other type, or a listed type whose body did not decode.
struct Unknown {
  std::string msg_type;
  Json raw;
  bool operator==(const Unknown&) const = default;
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
  bool operator==(const AtmosphereFrame&) const = default;
};

// Splits one WebSocket text into envelopes. Atmosphere length prefixes
// ("len|payload", len in UTF-16 code units) are honoured so batched envelopes
// and envelopes holding "|" survive; where a prefix does not fit, the rest of
// the text is split at every "|" instead.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);
// The same, for a text whose buffer may be read up to `readable` bytes from
// text.data() (a std::string's capacity()): the decoder reads ahead in wide
// blocks and, given that room (envelope_decoders.hpp), works on the text in
// place instead of copying it.
AtmosphereFrame parse_atmosphere_frame(std::string_view text, std::size_t readable);
// The same for a received text the caller gives up: read in place, and while
// a long list body is read, the pages of the text already read are handed
// back to the system, so a large message and its records are not both held
// in full. The text is consumed.
AtmosphereFrame parse_received_frame(std::string&& text);

// null -> "", string -> its content, number -> as the JSON writer prints it,
// anything else -> compact JSON text.
std::string value_to_string(const Json& value);

// The broker events one message stands for, in order; Unknown gives none.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

}  // namespace lodestar::dxtrade
