// The DXtrade session handle (order entry is in trading.cpp; instruments,
// market data, order history and short locates in their *_requests.cpp).
#include <fmt/format.h>

#include <utility>

#include "lodestar/dxtrade/auth.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/error_cause.hpp"

namespace lodestar::dxtrade {

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> default_stock_route,
                             std::unique_ptr<HttpClient> client,
                             std::shared_ptr<SharedCookieJar> cookies,
                             std::shared_ptr<SharedAccountSlot> current_account,
                             std::shared_ptr<StreamStop> stream_stop)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      default_stock_route_(std::move(default_stock_route)),
      client_(std::move(client)),
      cookies_(std::move(cookies)),
      current_account_(std::move(current_account)),
      stream_stop_(std::move(stream_stop)) {}

void DxTradeHandle::disconnect() {
  if (stream_stop_) stream_stop_->requested.store(true);
}

Status DxTradeHandle::switch_account(const std::string& account_id) {
  // The jar stays locked across the exchange so no other request interleaves
  // with the switch.
  auto answer = cookies_->with_lock([&](CookieJar& jar) {
    return send_account_switch(*client_, base_url_, csrf_token_, account_id, jar);
  });
  if (!answer) return std::move(answer).error();
  // A refused switch is an error here (unlike while connecting): the caller
  // would otherwise act for an account it is not in.
  if (answer->status >= 400) {
    const KnownSecrets secrets(&csrf_token_, 1);
    return Error::http(fmt::format("Account switch refused: HTTP {} {}", answer->status,
                                   mask_body_text(answer->body, secrets)))
        .with_cause(answer_cause(answer->status));
  }
  current_account_->set(account_id);
  return {};
}

}  // namespace lodestar::dxtrade
