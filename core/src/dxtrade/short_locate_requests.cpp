// The short-locate service: issue, accept and decline. The HTTP answer only
// says whether the request was taken; quotes and state changes arrive later on
// the WebSocket. Every step leaves an "[sls]" line in the diagnostic log.
#include <fmt/format.h>

#include <utility>

#include "lodestar/base/utf8.hpp"
#include "lodestar/core/debug.hpp"
#include "lodestar/core/json_fields.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/error_cause.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/short_locate.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {

// Cap, in characters, on a response body copied into the log.
constexpr std::size_t kResponseLogChars = 500;

// The texts that tell the three operations apart.
struct LocateAction {
  const char* name;    // "issue", "accept", "decline"
  std::string action;  // for parse_sls_error
  // The error of a 2xx answer whose status member is FAILED or ERROR.
  std::string (*rejected)(std::string_view subject, std::string_view message);
  std::string subject;  // symbol for issue, locate id otherwise
};

// The first `limit` characters of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  // Steps by utf8_char_length; a length of 0 still advances one byte, so invalid bytes cannot
  // stall the loop. The limit counts characters, not bytes.
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
    const std::size_t len = base::utf8_char_length(text, i);
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

// Returns nullopt for a non-object, an absent key or a non-string value, so a numeric status is
// never seen.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// POSTs an empty body. A network failure becomes an HTTP error carrying the transport cause; 400
// and above become an error with parse_sls_error's text or a generic one; below 400, a body that
// is not JSON or lacks a FAILED or ERROR status counts as success.
Status send_locate(const RestSession& rest, const std::string& url, const LocateAction& what) {
  log_always(fmt::format("[sls] POST {} ({})", url, what.name));
  rest.cookies.with_lock([](CookieJar& jar) { log_cookie_keys(jar); });

  auto sent = http_send_logged(rest, "POST", url, "");
  if (!sent) {
    const std::string reason = sent.error().payload();
    log_always(fmt::format("[sls] {} FAILED (network): {}", what.name, reason));
    return Error::http(fmt::format("Short locate {} failed: {}", what.name, reason))
        .with_cause(sent.error().cause());
  }
  const auto& [status, body] = sent.value();
  // The CSRF token is masked in the body before it is cut and logged.
  const std::string csrf(rest.csrf_token);
  log_always(
      fmt::format("[sls] {} response ({}): {}", what.name, status,
                  first_chars(mask_body_text(body, KnownSecrets(&csrf, 1)), kResponseLogChars)));

  if (status >= 400) {
    if (auto reason = parse_sls_error(body, what.action)) {
      return Error::http(std::move(*reason)).with_cause(answer_cause(status));
    }
    return Error::http(fmt::format("Short locate {} failed: HTTP {}", what.name, status))
        .with_cause(answer_cause(status));
  }
  const auto answer = parse_json(body);
  // A body that does not parse as JSON counts as success.
  if (!answer) return {};
  const auto state = string_member(*answer, "status");
  if (!state || (*state != "FAILED" && *state != "ERROR")) return {};
  const std::string message = string_member(*answer, "message").value_or("unknown error");
  // Only an issue logs its rejection; accept and decline just return the error.
  if (std::string_view(what.name) == "issue") {
    log_always(fmt::format("[sls] issue REJECTED by server: {}", message));
  }
  // Refused marks a request the server answered but turned down, as opposed to a failed transport
  // or an HTTP error status.
  return Error::http(what.rejected(what.subject, message)).with_cause(Error::Cause::Refused);
}

std::string issue_rejected(std::string_view symbol, std::string_view message) {
  return fmt::format("REJECTED: Short locate for {} rejected by broker ({})", symbol, message);
}
std::string accept_rejected(std::string_view, std::string_view message) {
  return fmt::format("Short locate accept rejected: {}", message);
}
std::string decline_rejected(std::string_view, std::string_view message) {
  return fmt::format("Short locate decline rejected: {}", message);
}

}  // namespace

// A non-empty message wins over error; empty strings count as absent. Example:
// {"message":"","error":"No inventory"} with action "Short locate for XYZ" gives "REJECTED: Short
// locate for XYZ rejected by broker (No inventory)".
std::optional<std::string> parse_sls_error(std::string_view body, std::string_view action) {
  const auto answer = parse_json(body);
  if (!answer) return std::nullopt;
  const auto message = string_member(*answer, "message");
  const auto error = string_member(*answer, "error");
  const std::string* reason = nullptr;
  if (message && !message->empty()) {
    reason = &*message;
  } else if (error && !error->empty()) {
    reason = &*error;
  } else {
    return std::nullopt;
  }
  return fmt::format("REJECTED: {} rejected by broker ({})", action, *reason);
}

// Splits the Cookie header on "; " and keeps each part up to '=', so only names reach the log; a
// part without '=' is kept whole. "a=1; b=2" yields a and b.
std::string cookie_keys_text(const CookieJar& jar) {
  const std::string header = jar.to_header_string();
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    const std::string_view part(header.data() + start, end - start);
    names.emplace_back(part.substr(0, part.find('=')));
    start = end + 2;
  }
  return debug_list(names);
}

void log_cookie_keys(const CookieJar& jar) {
  log_always(fmt::format("[sls] Cookie keys: {} (len={})", cookie_keys_text(jar),
                         jar.to_header_string().size()));
}

// Values in these URLs are percent-encoded (build_url): a symbol such as
// "A&B=C" reaches the platform as one value instead of adding parameters.
Status DxTradeHandle::request_short_locate(const std::string& symbol, std::int64_t quantity,
                                           const std::string& /*destination: not sent*/) {
  // With no current account, accountId is sent as an empty value.
  const std::string account = current_account_->get().value_or("");
  const std::string amount = std::to_string(quantity);
  const std::string url =
      build_url(base_url_, "/api/shortlocate/issue",
                {{"accountId", account}, {"symbol", symbol}, {"quantity", amount}});
  // A RestSession is built per call from the handle's client, URL, CSRF token, tracking id and
  // cookies.
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  // The action text and the subject both carry the symbol; the destination argument is never used.
  return send_locate(rest, url, {"issue", "Short locate for " + symbol, &issue_rejected, symbol});
}

Status DxTradeHandle::accept_short_locate(const std::string& locate_id) {
  const std::string account = current_account_->get().value_or("");
  const std::string url = build_url(base_url_, "/api/shortlocate/accept",
                                    {{"accountId", account}, {"shortLocateOrderId", locate_id}});
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  return send_locate(
      rest, url,
      {"accept", "Short locate accept (" + locate_id + ")", &accept_rejected, locate_id});
}

Status DxTradeHandle::decline_short_locate(const std::string& locate_id) {
  const std::string account = current_account_->get().value_or("");
  const std::string url = build_url(base_url_, "/api/shortlocate/decline",
                                    {{"accountId", account}, {"locateId", locate_id}});
  const RestSession rest{*client_, base_url_, csrf_token_, tracking_id_, *cookies_};
  return send_locate(
      rest, url,
      {"decline", "Short locate decline (" + locate_id + ")", &decline_rejected, locate_id});
}

}  // namespace lodestar::dxtrade
