// Order history: the request only asks; the orders arrive later on the
// WebSocket as ORDERS messages.
#include <string>

#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

// A refused or failed request is reported: otherwise the caller would wait
// for orders that will never come and then claim that none exist.
Status DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  const std::string from = std::to_string(from_ms);
  const std::string to = std::to_string(to_ms);
  const std::string url =
      build_url(base_url_, "/api/orders/historyToOrders", {{"from", from}, {"to", to}});
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  auto sent = http_send_logged(rest, "POST", url, "");
  if (!sent) return std::move(sent).error();
  if (sent->status >= 400) return Error::http_status(sent->status, url, sent->body);
  return {};
}

}  // namespace lodestar::dxtrade
