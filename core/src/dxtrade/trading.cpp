// The handle operations that change things on the platform: place an order
// (after a pre-check that only informs), cancel an order, close a position.
// Their outcome arrives later on the WebSocket; the answer returned here is
// the platform's immediate response body.
#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/error_cause.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/order_request.hpp"
#include "lodestar/dxtrade/request_id.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The platform's answer as the operation's result: the body below 400,
// "{what} rejected: HTTP {status} {body}" from 400 on.
Result<std::string> judged(Result<SendResult> sent, const char* what) {
  if (!sent) return std::move(sent).error();
  if (sent->status >= 400) {
    return Error::http(fmt::format("{} rejected: HTTP {} {}", what, sent->status, sent->body))
        .with_cause(answer_cause(sent->status));
  }
  return std::move(sent->body);
}

}  // namespace

Result<std::string> DxTradeHandle::place_order(const NewOrder& order) {
  const std::string account = current_account_->get().value_or("");
  const nlohmann::json request =
      order_request(order, account, default_stock_route_,
                    gwt_request_id(request_number(random_uuid_v4()), tracking_id_));
  std::string payload;
  try {
    payload = request.dump();
  } catch (const nlohmann::json::exception& e) {
    // Only text that is not UTF-8 gets here. Such a body is not sent: the
    // platform would have to guess what was meant.
    say(fmt::format("[order] payload: <serialize error: {}>", e.what()));
    return Error::http(fmt::format("Failed to serialize order payload: {}", e.what()))
        .with_cause(Error::Cause::InvalidInput);
  }
  say("[order] payload: " + payload);

  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  const std::string precheck_url = build_url(base_url_, "/api/prospectiveMetrics/orders/single");
  say("[order] POST " + precheck_url + " (pre-check)");
  // The pre-check only informs the trader; whatever it says, the order goes.
  auto checked = http_send_logged(rest, "POST", precheck_url, payload);
  if (!checked) {
    say("[order] pre-check failed (continuing): " + checked.error().payload());
  } else {
    say(precheck_summary(checked->status, checked->body));
  }

  const std::string order_url = build_url(base_url_, "/api/orders/single");
  say("[order] POST " + order_url + " (order)");
  return judged(http_send_logged(rest, "POST", order_url, payload), "Order");
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  const std::string url = build_url(base_url_, "/api/orders/cancel",
                                    {{"accountId", account_id}, {"orderChainId", order_id}});
  return judged(http_send_logged(rest, "DELETE", url, ""), "Cancel");
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
  const std::optional<std::string> account = current_account_->get();
  const std::string request_id =
      gwt_request_id(request_number(random_uuid_v4()), uuid_text(random_uuid_v4()));
  std::string payload;
  try {
    payload = close_position_request(account, position_code, symbol, request_id).dump();
  } catch (const nlohmann::json::exception& e) {
    return Error::http(fmt::format("Failed to serialize close-position payload: {}", e.what()))
        .with_cause(Error::Cause::InvalidInput);
  }
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  return judged(
      http_send_logged(rest, "POST", build_url(base_url_, "/api/positions/close"), payload),
      "Close");
}

}  // namespace lodestar::dxtrade
