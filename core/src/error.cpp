/*
 * Builds and renders the library's error values: the factories set a kind and a payload text, and
 * to_string puts a phrase chosen by the kind in front of the payload. The live-account guard error
 * also keeps the account's optional paper-money flag. That flag is printed as None, Some(true) or
 * Some(false).
 */
#include "lodestar/core/error.hpp"

namespace lodestar {

// The payload joins the status, URL and body. For example, status 404 gives "HTTP 404 from <url>:
// <body>", and to_string then puts "HTTP error: " in front of it.
Error Error::http_status(long status, const std::string& url, const std::string& body) {
  return Error(Kind::HttpError, "HTTP " + std::to_string(status) + " from " + url + ": " + body);
}

Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
  Error e(Kind::LiveAccountGuard, std::move(account));
  e.paper_money_ = paper_money;
  return e;
}

std::string debug_optional_bool(const std::optional<bool>& v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

const char* cause_name(Error::Cause cause) {
  switch (cause) {
    case Error::Cause::Unknown:
      return "Unknown";
    case Error::Cause::Refused:
      return "Refused";
    case Error::Cause::Disconnected:
      return "Disconnected";
    case Error::Cause::TimedOut:
      return "TimedOut";
    case Error::Cause::InvalidInput:
      return "InvalidInput";
    case Error::Cause::NotSupported:
      return "NotSupported";
  }
  // This is reached only for a value outside the listed enumerators, such as one cast from an
  // integer.
  return "Unknown";
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::ConfigError:
      return "config error: " + payload_;
    case Kind::LoginFailed:
      return "login failed: " + payload_;
    case Kind::HttpError:
      return "HTTP error: " + payload_;
    case Kind::WebSocketError:
      return "WebSocket error: " + payload_;
    case Kind::JsonError:
      return "JSON error: " + payload_;
    case Kind::IoError:
      return "IO error: " + payload_;
    case Kind::LiveAccountGuard:
      return "live account guard: account " + payload_ +
             " is not a paper account (paperMoney=" + debug_optional_bool(paper_money_) +
             "). Set allow_live = true to trade on live accounts.";
  }
  return payload_;
}

}  // namespace lodestar
