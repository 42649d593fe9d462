// Bodies of the short-locate message types: destinations, the locate order
// list and the update family, with the platform's state words mapped.
#include <array>
#include <chrono>
#include <cstdint>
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

// Arrays pass this gate as well as objects, as in the market-data bodies.
bool is_record(const Json& v) {
  return v.is_object() || v.is_array();
}

// Pairs a word the platform sends with the ShortLocateStatus it stands for.
struct StatusWord {
  std::string_view word;
  ShortLocateStatus status;
};

using S = ShortLocateStatus;

// Words in order records: offer-accepted and filled both count as Accepted, and no entry here
// yields Declined.
constexpr std::array kOrderStates{
    StatusWord{"PRICE_INQUIRED", S::Pending},
    StatusWord{"LOCATE_OFFER_RECEIVED", S::Quoted},
    StatusWord{"LOCATE_OFFER_ACCEPTED", S::Accepted},
    StatusWord{"LOCATE_FILLED", S::Accepted},
    StatusWord{"REJECTED", S::Failed},
    StatusWord{"EXPIRED", S::Expired},
};

// Words in update messages, with several synonyms per status; REJECTED means Failed here, while
// REJECTED_BY_USER means Declined.
constexpr std::array kUpdateWords{
    StatusWord{"PENDING", S::Pending},
    StatusWord{"SUBMITTED", S::Pending},
    StatusWord{"PROCESSING", S::Pending},
    StatusWord{"QUOTED", S::Quoted},
    StatusWord{"OFFER", S::Quoted},
    StatusWord{"AVAILABLE", S::Quoted},
    StatusWord{"ACCEPTED", S::Accepted},
    StatusWord{"FILLED", S::Accepted},
    StatusWord{"CONFIRMED", S::Accepted},
    StatusWord{"DECLINED", S::Declined},
    StatusWord{"REJECTED_BY_USER", S::Declined},
    StatusWord{"EXPIRED", S::Expired},
    StatusWord{"TIMEOUT", S::Expired},
    StatusWord{"FAILED", S::Failed},
    StatusWord{"REJECTED", S::Failed},
    StatusWord{"ERROR", S::Failed},
};

// Linear scan with exact, case-sensitive matching; any unknown word, including "filled" in lower
// case or an empty state, falls back to Pending.
template <std::size_t N>
ShortLocateStatus look_up(const std::array<StatusWord, N>& table, std::string_view word) {
  for (const StatusWord& entry : table) {
    if (entry.word == word) return entry.status;
  }
  return S::Pending;
}

// Only orderId is required; the other members fall back to empty text or zero, which request_from
// treats as absent through its >= 1 checks.
bool read_order_wire(const Json& v, ShortLocateOrderWire& out) {
  if (!is_record(v)) return false;
  const std::string none;
  const std::int64_t zero = 0;
  const double zero_price = 0;
  FieldReader r(v);
  r.required("orderId", out.order_id, rule::integer)
      .with_default("accountId", out.account_id, rule::text, none)
      .with_default("accountCode", out.account_code, rule::text, none)
      .with_default("createdTime", out.created_time, rule::integer, zero)
      .with_default("state", out.state, rule::text, none)
      .with_default("symbol", out.symbol, rule::text, none)
      .with_default("requestedQuantity", out.requested_quantity, rule::integer, zero)
      .with_default("offerQuantity", out.offer_quantity, rule::integer, zero)
      .with_default("filledQuantity", out.filled_quantity, rule::integer, zero)
      .with_default("offerPrice", out.offer_price, rule::float64, zero_price)
      .with_default("fillPrice", out.fill_price, rule::float64, zero_price)
      .with_default("totalPrice", out.total_price, rule::float64, zero_price)
      .with_default("provider", out.provider, rule::text, none)
      .with_default("expiresIn", out.expires_in, rule::integer, zero)
      .optional("rejectReason", out.reject_reason, rule::text);
  return r.finish();
}

// Every member is optional here; request_from decides whether the update is usable.
bool read_update_body(const Json& v, ShortLocateUpdateBody& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  r.optional("id", out.id, rule::text)
      .optional("requestId", out.request_id, rule::text)
      .optional("symbol", out.symbol, rule::text)
      .optional("requestedQuantity", out.requested_quantity, rule::integer)
      .optional("quantity", out.quantity, rule::integer)
      .optional("destination", out.destination, rule::text)
      .optional("status", out.status, rule::text)
      .optional("availableQuantity", out.available_quantity, rule::integer)
      .optional("rate", out.rate, rule::float64)
      .optional("ratePerShare", out.rate_per_share, rule::float64)
      .optional("totalCost", out.total_cost, rule::float64)
      .optional("expiresAt", out.expires_at, rule::text)
      .optional("expirationTime", out.expiration_time, rule::integer)
      .optional("createdTime", out.created_time, rule::integer)
      .optional("message", out.message, rule::text);
  return r.finish();
}

}  // namespace

// The id is the decimal text of orderId. A quote is attached only when offerQuantity is at least
// 1, and its expiry text stays empty unless expiresIn is at least 1; createdTime of 0 or less
// falls back to the current time.
ShortLocateRequest request_from(ShortLocateOrderWire&& w) {
  ShortLocateRequest request;
  request.id = std::to_string(w.order_id);
  request.symbol = std::move(w.symbol);
  request.requested_quantity = w.requested_quantity;
  request.destination = std::move(w.provider);
  request.status = locate_order_status(w.state);
  if (w.offer_quantity >= 1) {
    request.quote =
        ShortLocateQuote{w.offer_quantity, w.offer_price, w.total_price,
                         w.expires_in >= 1 ? locate_time_text(w.expires_in) : std::string()};
  }
  request.created_at = w.created_time >= 1 ? locate_time_text(w.created_time) : locate_now_text();
  return request;
}

std::optional<ShortLocateRequest> request_from(ShortLocateUpdateBody&& b) {
  // id wins over requestId; with neither, the update has no usable key and is dropped.
  std::optional<std::string> id = b.id ? std::move(b.id) : std::move(b.request_id);
  if (!id) return std::nullopt;
  ShortLocateRequest request;
  request.id = std::move(*id);
  request.symbol = std::move(b.symbol).value_or(std::string());
  request.destination = std::move(b.destination).value_or(std::string());
  // Falls back from requestedQuantity to quantity, then to 0.
  request.requested_quantity = b.requested_quantity.value_or(b.quantity.value_or(0));
  // A missing status counts as Pending, as does any word look_up does not know.
  request.status = b.status ? locate_update_status(*b.status) : S::Pending;
  // A quote is built only when availableQuantity, rate or ratePerShare is present; totalCost alone
  // does not make one.
  if (b.available_quantity || b.rate || b.rate_per_share) {
    ShortLocateQuote quote;
    // ratePerShare wins over rate. Example: rate 0.02, no availableQuantity and a requested
    // quantity of 500 give 500 shares and a total cost of 0.02 × 500 = 10.0 unless totalCost is
    // sent.
    quote.rate_per_share = b.rate_per_share.value_or(b.rate.value_or(0.0));
    quote.available_quantity = b.available_quantity.value_or(request.requested_quantity);
    quote.total_cost =
        b.total_cost.value_or(quote.rate_per_share * static_cast<double>(quote.available_quantity));
    // expiresAt text is kept verbatim; otherwise expirationTime is turned into text; with neither,
    // expires_at keeps its default.
    if (b.expires_at) {
      quote.expires_at = std::move(*b.expires_at);
    } else if (b.expiration_time) {
      quote.expires_at = locate_time_text(*b.expiration_time);
    }
    request.quote = std::move(quote);
  }
  request.created_at = b.created_time ? locate_time_text(*b.created_time) : locate_now_text();
  return request;
}

ShortLocateStatus locate_order_status(std::string_view state) {
  return look_up(kOrderStates, state);
}

ShortLocateStatus locate_update_status(std::string_view word) {
  return look_up(kUpdateWords, word);
}

// Renders epoch milliseconds as ISO text through epoch_ms_to_iso.
std::string locate_time_text(std::int64_t ms) {
  return epoch_ms_to_iso(ms);
}

// The wall-clock time now, in epoch milliseconds, rendered the same way as locate_time_text.
std::string locate_now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

BodyResult decode_short_locate_destinations(const Json& body, const std::string&) {
  if (!is_record(body)) return std::nullopt;
  std::vector<std::string> destinations;
  FieldReader r(body);
  // A body without destinationCodes yields an empty list rather than a failure.
  r.with_default("destinationCodes", destinations, rule::text_list, {});
  if (!r.finish()) return std::nullopt;
  return msg::ShortLocateDestinations{std::move(destinations)};
}

// Each decoded order becomes one request and none are skipped; a body list_of rejects drops the
// whole message.
BodyResult decode_short_locate_orders(const Json& body, const std::string&) {
  std::vector<ShortLocateOrderWire> wires;
  if (!rule::list_of(body, wires, read_order_wire)) return std::nullopt;
  std::vector<ShortLocateRequest> requests;
  requests.reserve(wires.size());
  for (ShortLocateOrderWire& w : wires) requests.push_back(request_from(std::move(w)));
  return msg::ShortLocateOrders{std::move(requests)};
}

BodyResult decode_short_locate_update(const Json& body, const std::string&) {
  ShortLocateUpdateBody update;
  if (!read_update_body(body, update)) return std::nullopt;
  std::optional<ShortLocateRequest> request = request_from(std::move(update));
  // An update with neither id nor requestId is dropped the same way as a malformed body.
  if (!request) return std::nullopt;
  return msg::ShortLocateUpdate{std::move(*request)};
}

}  // namespace lodestar::dxtrade
