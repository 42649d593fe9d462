// The DXtrade session handle. Order entry, symbol search, market data, order
// history and short locates arrive with their commands; until then those
// operations say so instead of pretending to succeed.
#include <utility>

#include "lodestar/dxtrade/auth.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

namespace lodestar::dxtrade {

namespace {
Error not_available(const char* operation) {
  return Error::http(std::string(operation) + " is not available in this build yet");
}
}  // namespace

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> default_stock_route,
                             std::unique_ptr<HttpClient> client,
                             std::shared_ptr<SharedCookieJar> cookies,
                             std::shared_ptr<SharedAccountSlot> current_account)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      default_stock_route_(std::move(default_stock_route)),
      client_(std::move(client)),
      cookies_(std::move(cookies)),
      current_account_(std::move(current_account)) {}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string&) {
  return not_available("Symbol search");
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string&) {
  return not_available("Instrument info");
}

Status DxTradeHandle::switch_account(const std::string& account_id) {
  // The jar stays locked across the exchange so no other request interleaves
  // with the switch.
  Status switched = cookies_->with_lock([&](CookieJar& jar) {
    return dxtrade::switch_account(*client_, base_url_, csrf_token_, account_id, jar);
  });
  if (!switched) return switched;
  current_account_->set(account_id);
  return {};
}

Status DxTradeHandle::subscribe_quotes(const std::vector<std::string>&) {
  return not_available("Quote subscription");
}

Status DxTradeHandle::subscribe_depth(const std::vector<std::string>&,
                                      const std::vector<std::string>&) {
  return not_available("Depth subscription");
}

Status DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                            const std::vector<std::string>&) {
  return not_available("Time-and-sale subscription");
}

Status DxTradeHandle::request_order_history(std::int64_t, std::int64_t) {
  return not_available("Order history");
}

Status DxTradeHandle::request_short_locate(const std::string&, std::int64_t, const std::string&) {
  return not_available("Short locate requests");
}

Status DxTradeHandle::accept_short_locate(const std::string&) {
  return not_available("Short locate acceptance");
}

Status DxTradeHandle::decline_short_locate(const std::string&) {
  return not_available("Short locate decline");
}

}  // namespace lodestar::dxtrade
