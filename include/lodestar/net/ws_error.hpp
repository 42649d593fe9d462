// Errors of the WebSocket client, as values. The kind is what a caller
// branches on (a read time-out is normal, a closed connection is an ending);
// the text is for people.
#pragma once

#include <string>
#include <utility>

#include "lodestar/base/expected.hpp"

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

// Value-or-WsError.
template <class T>
using WsResult = base::Expected<T, WsError>;
using WsStatus = WsResult<void>;

}  // namespace lodestar::net
