// Symbol search and instrument information over REST.
#include <fmt/format.h>

#include <utility>

#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/instruments.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {

// Builds the text of a field failure from the record kind and the key the reader stopped on, e.g.
// "suggestion" and tickSize give: invalid suggestion field "tickSize".
std::string field_error(const FieldReader& r, const char* record) {
  return fmt::format("invalid {} field \"{}\"", record, r.failed_key());
}

// The reply of one GET: its body on a status below 400.
Result<std::string> get_body(const RestSession& rest, const std::string& url,
                             const char* operation) {
  // A transport failure passes its error through unchanged. Any status of 400 or more becomes an
  // HTTP error carrying the operation name, status and body, e.g. "search_symbol HTTP 404 ...".
  // Every status below 400, redirects included, counts as success.
  auto sent = http_send_logged(rest, "GET", url, "");
  if (!sent) return std::move(sent).error();
  if (sent->status >= 400) {
    return Error::http(fmt::format("{} HTTP {} {}", operation, sent->status, sent->body));
  }
  return std::move(sent->body);
}

}  // namespace

Result<std::vector<SymbolSuggest>> decode_suggest_answer(std::string_view body) {
  std::string syntax;
  // On a syntax error parse_json leaves the parser's message in `syntax`, and that message becomes
  // the whole error.
  const auto answer = parse_json(body, &syntax);
  if (!answer) return Error::http(syntax);
  // Walked by hand rather than copied out, so that the duplicate-key marks of
  // the suggestions survive until their FieldReader sees them.
  if (!answer->is_object() || has_duplicate_keys(*answer)) {
    return Error::http("the answer is not a suggest object");
  }
  const auto root = answer->find("root");
  // A missing or null "root" is not an error: it means no suggestions. The same holds for a
  // missing or null "suggests" below.
  if (root == answer->end() || root->is_null()) return std::vector<SymbolSuggest>{};
  if (!root->is_object() || has_duplicate_keys(*root)) {
    return Error::http("invalid answer field \"root\"");
  }
  const auto list = root->find("suggests");
  if (list == root->end() || list->is_null()) return std::vector<SymbolSuggest>{};
  if (!list->is_array()) return Error::http("invalid root field \"suggests\"");

  std::vector<SymbolSuggest> out;
  out.reserve(list->size());
  for (const auto& item : *list) {
    SymbolSuggest s;
    FieldReader r(item);
    // Every field is optional, so an element without any of them still yields a default
    // SymbolSuggest; only a wrong type fails. One bad element fails the whole answer, so no
    // partial list is ever returned.
    r.optional("id", s.id, rule::string_or_number)
        .optional("name", s.symbol, rule::text)
        .optional("description", s.description, rule::text)
        .optional("type", s.instrument_type, rule::text)
        .optional("exchange", s.exchange, rule::text)
        .optional("tickSize", s.tick_size, rule::float64);
    if (!r.finish()) return Error::http(field_error(r, "suggestion"));
    out.push_back(std::move(s));
  }
  return out;
}

Result<Instrument> decode_instrument_answer(std::string_view body) {
  std::string syntax;
  const auto answer = parse_json(body, &syntax);
  if (!answer) return Error::http(syntax);
  Instrument instrument;
  // decode checks the whole record, but a failure gives only this one generic message, without the
  // failing key.
  if (!decode(*answer, instrument)) return Error::http("the answer is not a valid instrument");
  return instrument;
}

// The query and the symbol are percent-encoded like every URL value, so
// "BRK.B" or "A&B=C" reach the platform as one value.
Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
  // "instrumentTypes" appears twice, so build_url sends both pairs and the search covers both
  // stocks and ETFs.
  const std::string url = build_url(base_url_, "/api/suggest/multiasset",
                                    {{"text", query},
                                     {"instrumentTypes", "STOCK"},
                                     {"instrumentTypes", "ETF"},
                                     {"groupBy", "NONE"}});
  // The session is rebuilt from the handle's members on each call; client_ and cookies_ are
  // dereferenced, so both must be set before any request.
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  auto body = get_body(rest, url, "search_symbol");
  if (!body) return std::move(body).error();
  auto suggests = decode_suggest_answer(*body);
  if (!suggests) {
    // Only decoding errors get the "parse error" prefix; transport and HTTP errors from get_body
    // reach the caller as they are.
    return Error::http("search_symbol parse error: " + suggests.error().payload());
  }
  return suggests;
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
  // The platform expects New York's standard offset in minutes, whatever the season.
  const std::string url =
      build_url(base_url_, "/api/instruments/info",
                {{"symbol", symbol}, {"timezoneOffset", "-300"}, {"withExDividends", "true"}});
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  auto body = get_body(rest, url, "get_instrument_info");
  if (!body) return std::move(body).error();
  auto instrument = decode_instrument_answer(*body);
  if (!instrument) {
    return Error::http("get_instrument_info parse error: " + instrument.error().payload());
  }
  return instrument;
}

}  // namespace lodestar::dxtrade
