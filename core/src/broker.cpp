/*
 * Gives BrokerHandle's default bodies for a broker that lacks a feature. Subscriptions,
 * order-history requests and disconnect succeed and do nothing, while the position and order
 * queries return empty lists. Short-locate and order-modify calls fail with an HTTP-kind error.
 * The capability queries report no market-data streaming and no order modification, but report
 * position closing as supported.
 */
#include "lodestar/core/broker.hpp"

namespace lodestar {

namespace {
// One message shared by the request, accept and decline short-locate calls.
Error short_locate_unsupported() {
  return Error::http("Short locate not supported");
}
}  // namespace

Status BrokerHandle::subscribe_quotes(const std::vector<std::string>&) {
  return {};
}
Status BrokerHandle::subscribe_depth(const std::vector<std::string>&,
                                     const std::vector<std::string>&) {
  return {};
}
Status BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                           const std::vector<std::string>&) {
  return {};
}
Result<std::vector<Position>> BrokerHandle::get_positions() {
  return std::vector<Position>{};
}
Result<std::vector<Order>> BrokerHandle::get_orders() {
  return std::vector<Order>{};
}
Status BrokerHandle::request_order_history(std::int64_t, std::int64_t) {
  return {};
}
Status BrokerHandle::request_short_locate(const std::string&, std::int64_t, const std::string&) {
  return short_locate_unsupported();
}
Status BrokerHandle::accept_short_locate(const std::string&) {
  return short_locate_unsupported();
}
Status BrokerHandle::decline_short_locate(const std::string&) {
  return short_locate_unsupported();
}
void BrokerHandle::disconnect() {}

bool BrokerHandle::streams_market_data() const {
  return false;
}

// Unlike the other two capability queries, this default is true.
bool BrokerHandle::closes_positions() const {
  return true;
}

bool BrokerHandle::modifies_orders() const {
  return false;
}

Result<std::string> BrokerHandle::modify_order(const std::string&, const NewOrder&) {
  return Error::http("Order modify not supported");
}

}  // namespace lodestar
