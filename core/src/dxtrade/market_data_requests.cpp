// Market-data subscriptions: plain REST requests whose data then arrives on
// the WebSocket. The platform's answer is not reported: a subscription that
// did not take simply brings no data.
#include <nlohmann/json.hpp>

#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/instruments.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {

// nlohmann's object keeps its keys sorted, so dump() is compact and sorted.
std::string dump(const nlohmann::json& body) {
  // Compact output with no indentation and no ASCII escaping, so non-ASCII symbols go out as
  // UTF-8. With `replace`, invalid UTF-8 becomes U+FFFD instead of throwing from dump().
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json depth_entries(const std::vector<std::string>& symbols) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& symbol : symbols) {
    // Each symbol gives two entries, ORDER first and then COMPOSITE_REGIONAL. {"AAPL"} therefore
    // yields a two-element array, and n symbols yield 2n entries.
    entries.push_back({{"modelFilter", "ORDER"}, {"symbol", symbol}});
    entries.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", symbol}});
  }
  return entries;
}

}  // namespace

std::string instrument_symbols_body(const std::vector<std::string>& symbols) {
  // {"A","B"} gives {"instruments":["A","B"]}; an empty vector gives an empty array.
  return dump({{"instruments", symbols}});
}

std::string symbols_change_body(const std::vector<std::string>& add,
                                const std::vector<std::string>& remove) {
  return dump({{"symbolsToAdd", add}, {"symbolsToRemove", remove}});
}

std::string depth_change_body(const std::vector<std::string>& add,
                              const std::vector<std::string>& remove) {
  // Both lists are expanded alike, so removing a symbol drops both of its model filters. An empty
  // list is sent as [].
  return dump({{"symbolsToAdd", depth_entries(add)}, {"symbolsToRemove", depth_entries(remove)}});
}

Status DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  // Quotes take two PUTs in this order: register the symbols, then add them to market data with
  // nothing removed. Both replies are discarded.
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  (void)http_send_logged(rest, "PUT",
                         build_url(base_url_, "/api/instruments/subscribeInstrumentSymbols"),
                         instrument_symbols_body(symbols));
  (void)http_send_logged(rest, "PUT", build_url(base_url_, "/api/marketdata"),
                         symbols_change_body(symbols, {}));
  // Success is returned even when either request failed at transport or HTTP level.
  return {};
}

Status DxTradeHandle::subscribe_depth(const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove) {
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  (void)http_send_logged(rest, "PUT", build_url(base_url_, "/api/marketdepth"),
                         depth_change_body(add, remove));
  // Always succeeds. Additions and removals travel in one request.
  return {};
}

Status DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
  // Time-and-sale changes use the same body shape as the quote change, with both lists passed
  // through.
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  (void)http_send_logged(rest, "PUT", build_url(base_url_, "/api/timeandsale"),
                         symbols_change_body(add, remove));
  return {};
}

}  // namespace lodestar::dxtrade
