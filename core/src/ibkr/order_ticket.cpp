/*
 * Turns a NewOrder into a TWS order ticket. It accepts only the exact side words, maps the four
 * order-type names to TWS codes and requires the prices each type uses. It defaults the time in
 * force. Every refusal is a config error with cause InvalidInput.
 */
#include "lodestar/ibkr/order_ticket.hpp"

#include <utility>

namespace lodestar::ibkr {

namespace {

Error refused(std::string text) {
  return Error::config(std::move(text)).with_cause(Error::Cause::InvalidInput);
}

}  // namespace

Result<OrderTicket> ticket_for(const NewOrder& order, std::string account) {
  OrderTicket ticket;
  // Only the exact words trade: anything else must not silently sell.
  if (order.side != "BUY" && order.side != "SELL") {
    return refused("Unsupported order side: " + order.side);
  }
  ticket.action = order.side;
  ticket.total_quantity = order.quantity;
  const std::string& type = order.order_type;
  const bool uses_limit = type == "LIMIT" || type == "STOP_LIMIT";
  const bool uses_stop = type == "STOP_MARKET" || type == "STOP_LIMIT";
  if (type == "MARKET") {
    ticket.order_type = "MKT";
  } else if (type == "LIMIT") {
    ticket.order_type = "LMT";
  } else if (type == "STOP_MARKET") {
    ticket.order_type = "STP";
  } else if (type == "STOP_LIMIT") {
    ticket.order_type = "STP LMT";
  } else {
    return refused("Unsupported order type: " + type);
  }
  // A STOP_LIMIT order needs both prices: the limit goes to limit_price and the stop to aux_price.
  if (uses_limit) {
    if (!order.limit_price) return refused("Limit price required for " + type + " orders");
    ticket.limit_price = order.limit_price;
  }
  if (uses_stop) {
    if (!order.stop_price) return refused("Stop price required for " + type + " orders");
    ticket.aux_price = order.stop_price;
  }
  const std::string& tif = order.time_in_force;
  // Any other value, including an empty or lowercase "gtc", becomes DAY rather than an error.
  ticket.time_in_force = tif == "GTC" ? "GTC" : tif == "IOC" ? "IOC" : "DAY";
  ticket.account = std::move(account);
  return ticket;
}

}  // namespace lodestar::ibkr
