// The one error type of the core library, and the value-or-error result every
// fallible operation returns. Errors are values: nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "lodestar/base/expected.hpp"

namespace lodestar {

class Error {
 public:
  // Declaration order is part of the contract (it is the variant number).
  enum class Kind {
    ConfigError,
    LoginFailed,
    HttpError,
    WebSocketError,
    JsonError,
    IoError,
    LiveAccountGuard,
  };

  // What went wrong, for callers that act on it (retry, reconnect, tell the
  // trader "refused"). Independent of Kind and never part of the text.
  enum class Cause {
    Unknown,
    Refused,       // the broker or platform said no (an order, a cancel, a login)
    Disconnected,  // no connection, or it broke before the answer came
    TimedOut,      // no answer within the time limit
    InvalidInput,  // the request cannot be sent as given
    NotSupported,  // this broker does not offer the operation
  };

  static Error config(std::string text) { return Error(Kind::ConfigError, std::move(text)); }
  static Error login_failed(std::string text) { return Error(Kind::LoginFailed, std::move(text)); }
  static Error http(std::string text) { return Error(Kind::HttpError, std::move(text)); }
  // An error status answered by the server: "HTTP {status} from {url}: {body}".
  static Error http_status(long status, const std::string& url, const std::string& body);
  static Error websocket(std::string text) { return Error(Kind::WebSocketError, std::move(text)); }
  // Carries the JSON reader's own error text unchanged.
  static Error json(std::string reader_text) {
    return Error(Kind::JsonError, std::move(reader_text));
  }
  static Error io(const std::error_code& ec) { return Error(Kind::IoError, ec.message()); }
  static Error io(std::string text) { return Error(Kind::IoError, std::move(text)); }
  static Error live_account_guard(std::string account, std::optional<bool> paper_money);

  Kind kind() const { return kind_; }
  // The payload's own text (for LiveAccountGuard: the account).
  const std::string& payload() const { return payload_; }
  const std::optional<bool>& paper_money() const { return paper_money_; }
  Cause cause() const { return cause_; }

  // The same error, with the cause set.
  Error with_cause(Cause cause) && {
    cause_ = cause;
    return std::move(*this);
  }

  // The display text, e.g. "config error: Config file not found: ...".
  std::string to_string() const;

 private:
  Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
  std::optional<bool> paper_money_;
  Cause cause_ = Cause::Unknown;
};

// "Unknown", "Refused", "Disconnected", ...
const char* cause_name(Error::Cause cause);

// Debug form of an optional bool: Some(true), Some(false) or None.
std::string debug_optional_bool(const std::optional<bool>& v);

// Value-or-Error.
template <class T>
using Result = base::Expected<T, Error>;
using Status = Result<void>;

}  // namespace lodestar
