// Orders, the refused position close, symbol search and instrument lookup.
#include <charconv>
#include <string>
#include <variant>

#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"
#include "lodestar/ibkr/order_ticket.hpp"
#include "lodestar/tws/codes.hpp"

namespace lodestar::ibkr {

namespace {

// An order id as typed: a signed 32-bit decimal, optional sign, no blanks.
std::optional<std::int32_t> parse_order_id(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a leading minus but not a plus, so one plus is stepped over by hand; a
  // minus right after it is refused, since from_chars would otherwise read "+-5" as -5. Example:
  // "+42" gives 42.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Any parse error, leftover text or empty digits fails: "42x" leaves end before last, "+" alone
  // leaves first == last, and "2147483648" overflows int32 and sets ec.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// TWS confirms a cancel with this code.
constexpr int kOrderCancelled = 202;

}  // namespace

Result<std::string> IbkrHandle::place_order(const NewOrder& order) {
  // The ticket is built before the client is asked for, so an order that cannot become a ticket
  // fails even while disconnected.
  auto ticket = ticket_for(order, account_id());
  if (!ticket) return std::move(ticket).error();
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  // Each new order takes a fresh id from the gateway, and that id is the one given back in the
  // returned text.
  const std::int32_t order_id = (*gateway)->next_order_id();
  if (auto sent = (*gateway)->place_order(order_id, StockContract{order.symbol}, *ticket); !sent) {
    return Error::config("Failed to place order: " + sent.error().payload())
        .with_cause(sent.error().cause());
  }
  return "Order " + std::to_string(order_id) + " submitted";
}

Result<std::string> IbkrHandle::modify_order(const std::string& order_id_text,
                                             const NewOrder& order) {
  const auto order_id = parse_order_id(order_id_text);
  if (!order_id) {
    return Error::config("Invalid order ID: " + order_id_text)
        .with_cause(Error::Cause::InvalidInput);
  }
  auto ticket = ticket_for(order, account_id());
  if (!ticket) return std::move(ticket).error();
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  // A change is the same place_order call made with the existing id, not one taken from
  // next_order_id.
  if (auto sent = (*gateway)->place_order(*order_id, StockContract{order.symbol}, *ticket); !sent) {
    return Error::config("Failed to modify order: " + sent.error().payload())
        .with_cause(sent.error().cause());
  }
  return "Order " + std::to_string(*order_id) + " modified";
}

// The account argument is ignored; the order id alone names the order.
Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id_text) {
  const auto order_id = parse_order_id(order_id_text);
  if (!order_id) {
    return Error::config("Invalid order ID: " + order_id_text)
        .with_cause(Error::Cause::InvalidInput);
  }
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  auto replies = (*gateway)->cancel_order(*order_id);
  if (!replies) {
    return Error::config("Failed to cancel order: " + replies.error().payload())
        .with_cause(replies.error().cause());
  }

  // Replies are read until a cancel is confirmed, by status or by code 202; if the replies run out
  // first, with neither a confirmation nor a refusal, the loop ends and the cancel is reported as
  // done.
  while (auto reply = (*replies)->next()) {
    if (auto* status = std::get_if<OrderStatusReport>(&*reply)) {
      // Any other status, such as one sent while the cancel is still pending, is passed over.
      if (status->status == "Cancelled" || status->status == "ApiCancelled") break;
      continue;
    }
    // A reply that is not a status is read as a TwsMessage; CancelReplies also turns the stream's
    // closing error into one.
    const TwsMessage& message = std::get<TwsMessage>(*reply);
    if (message.code == kOrderCancelled) break;
    // Codes that tws::is_notice_code accepts are skipped; any other code ends the call as a
    // refusal.
    if (tws::is_notice_code(message.code)) continue;
    // Unknown, finished or not cancellable: the order was not cancelled.
    return Error::config("Failed to cancel order: " + message.text)
        .with_cause(Error::Cause::Refused);
  }
  return "Order " + std::to_string(*order_id) + " cancelled";
}

Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
  // Always refused with NotSupported, whatever the arguments; the position code is not read.
  return Error::config("Use close_symbol_position for " + symbol + " instead")
      .with_cause(Error::Cause::NotSupported);
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
  auto gateway = client();
  if (!gateway) return std::move(gateway).error();
  auto found = (*gateway)->matching_symbols(query);
  if (!found) {
    return Error::config("Symbol search failed: " + found.error().payload())
        .with_cause(found.error().cause());
  }

  std::vector<SymbolSuggest> out;
  out.reserve(found->size());
  for (const ContractDescription& d : *found) {
    SymbolSuggest s;
    s.id = std::to_string(d.contract_id);
    s.symbol = d.symbol;
    // An empty description or exchange leaves the field unset rather than holding an empty string.
    if (!d.description.empty()) s.description = d.description;
    s.instrument_type = security_type_name(d.security_type);
    if (!d.exchange.empty()) s.exchange = d.exchange;
    out.push_back(std::move(s));
  }
  return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
  if (auto gateway = client(); !gateway) return std::move(gateway).error();
  // The client check above only rejects a disconnected handle; the lookup itself goes through
  // contracts().
  auto details = contracts().get(symbol);
  if (!details) {
    return Error::config("Contract details failed: " + details.error().payload())
        .with_cause(details.error().cause());
  }
  // An unknown symbol arrives here as an empty list, since the gateway turns TWS code 200 into
  // one, and is reported as bad input.
  if (details->empty()) {
    return Error::config("No contract found for " + symbol).with_cause(Error::Cause::InvalidInput);
  }

  // Several listings: the first record stands for the symbol.
  const ContractDetailsRecord& d = details->front();
  Instrument instrument;
  instrument.id = std::to_string(d.contract_id);
  instrument.symbol = d.symbol;
  // Falls back to long_name when the contract has no description.
  instrument.description = d.description.empty() ? d.long_name : d.description;
  instrument.instrument_type = security_type_name(d.security_type);
  instrument.currency = d.currency;
  // A min_tick of zero or below leaves price_increment unset.
  if (d.min_tick > 0) instrument.price_increment = d.min_tick;
  instrument.multiplier = parse_number(d.multiplier);
  // Sessions are joined with "; ", so {"A", "B"} gives "A; B"; with no sessions trading_hours
  // stays unset.
  if (!d.trading_hours.empty()) {
    std::string joined;
    for (const std::string& session : d.trading_hours) {
      if (!joined.empty()) joined += "; ";
      joined += session;
    }
    instrument.trading_hours = joined;
  }
  return instrument;
}

}  // namespace lodestar::ibkr
