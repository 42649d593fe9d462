// The one error type of the core library, and the value-or-error result every
// fallible operation returns. Errors are values: nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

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

// Value-or-Error. A small stand-in for std::expected, which g++ 12 lacks in C++20.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace lodestar
