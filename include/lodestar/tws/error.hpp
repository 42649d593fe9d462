// Errors of the TWS API client, as values. The kind is what a caller branches
// on; the text is for people and names the cause (socket error, TWS's own
// error code and message, the time limit that ran out).
#pragma once

#include <string>
#include <utility>

#include "lodestar/base/expected.hpp"

namespace lodestar::tws {

struct TwsError {
  enum class Kind {
    Refused,          // nothing accepts connections at host:port ("Connection refused")
    ConnectionReset,  // the peer closed the socket (also during connect: "connection reset")
    TimedOut,         // a time limit ran out (connect, handshake, readiness, a reply)
    Io,               // other operating-system failure (resolve, read, write)
    Version,          // the server answered another version than the one we speak
    Protocol,         // bytes that break the framing or a message that does not decode
    Tws,              // TWS refused a request: `code` and the message are in the text
    NotConnected,     // the client was released or its connection is gone
    Busy,             // a request slot (positions, open orders, account summary) stayed taken
    Invalid,          // the request itself cannot be sent (non-ASCII text, bad address)
  };

  Kind kind = Kind::Io;
  std::string text;
  // For Kind::Tws (and a connect failure TWS explained before it closed):
  // TWS's error code, else 0.
  int code = 0;

  static TwsError make(Kind kind, std::string text, int code = 0) {
    return TwsError{kind, std::move(text), code};
  }
};

// "Refused", "ConnectionReset", ...
const char* tws_error_kind_name(TwsError::Kind kind);

// Value-or-TwsError.
template <class T>
using TwsResult = base::Expected<T, TwsError>;
using TwsStatus = TwsResult<void>;

}  // namespace lodestar::tws
