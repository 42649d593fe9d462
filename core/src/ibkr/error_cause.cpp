#include "lodestar/ibkr/error_cause.hpp"

namespace lodestar::ibkr {

Error::Cause cause_of(const tws::TwsError& error) {
  using Kind = tws::TwsError::Kind;
  switch (error.kind) {
    case Kind::Tws:
      return Error::Cause::Refused;
    // Nothing listening, a reset, a lost or released session and socket
    // failures all leave us without a connection to TWS.
    case Kind::Refused:
    case Kind::ConnectionReset:
    case Kind::NotConnected:
    case Kind::Io:
      return Error::Cause::Disconnected;
    // A request slot that stayed taken is a wait that ran out too.
    case Kind::TimedOut:
    case Kind::Busy:
      return Error::Cause::TimedOut;
    case Kind::Invalid:
      return Error::Cause::InvalidInput;
    case Kind::Version:
      return Error::Cause::NotSupported;
    case Kind::Protocol:
      return Error::Cause::Unknown;
  }
  return Error::Cause::Unknown;
}

}  // namespace lodestar::ibkr
