// Errors of the WebSocket client, as values. The kind is what a caller
// branches on (a read time-out is normal, a closed connection is an ending);
// the text is for people.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lodestar::net {

struct WsError {
  enum class Kind {
    Io,                // operating-system level failure; see io_kind
    ConnectionClosed,  // the close handshake has completed
    AlreadyClosed,     // use of a connection that was closed or failed before
    Protocol,          // the peer broke RFC 6455 (or the upgrade was refused)
    Tls,               // TLS set-up, verification or record failure
    Capacity,          // a message larger than the configured maximum
    Utf8,              // a text message or close reason that is not UTF-8
    Url,               // the URL cannot be used
    Request,           // the upgrade request cannot be built
    Http,              // the server answered the upgrade with another status
  };

  Kind kind;
  std::string text;
  // For Kind::Io: a stable name of the failure, e.g. "TimedOut",
  // "ConnectionReset", "UnexpectedEof", "ConnectionRefused".
  std::string io_kind;

  static WsError io(std::string io_kind, std::string text) {
    return WsError{Kind::Io, std::move(text), std::move(io_kind)};
  }
  static WsError timed_out() { return io("TimedOut", "timed out"); }
  static WsError make(Kind kind, std::string text) { return WsError{kind, std::move(text), {}}; }

  // A read that only ran into the socket's read time-out; the connection
  // stays usable.
  bool is_timeout() const { return kind == Kind::Io && io_kind == "TimedOut"; }

  // "ConnectionClosed", "AlreadyClosed", "Io/<io_kind>", "Protocol", ...
  std::string category() const;
};

const char* ws_error_kind_name(WsError::Kind kind);

// Value-or-WsError, shaped like lodestar::Result.
template <class T>
class [[nodiscard]] WsResult {
 public:
  WsResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}        // NOLINT
  WsResult(WsError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const WsError& error() const& { return std::get<1>(v_); }
  WsError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, WsError> v_;
};

template <>
class [[nodiscard]] WsResult<void> {
 public:
  WsResult() = default;
  WsResult(WsError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const WsError& error() const& { return error_; }
  WsError&& error() && { return std::move(error_); }

 private:
  WsError error_{WsError::Kind::Io, {}, {}};
  bool failed_ = false;
};

using WsStatus = WsResult<void>;

}  // namespace lodestar::net
