/*
 * Maps each TwsError::Kind to a string literal spelling its enumerator's name, so the pointer
 * needs no freeing and stays valid.
 */
#include "lodestar/tws/error.hpp"

namespace lodestar::tws {

const char* tws_error_kind_name(TwsError::Kind kind) {
  switch (kind) {
    case TwsError::Kind::Refused:
      return "Refused";
    case TwsError::Kind::ConnectionReset:
      return "ConnectionReset";
    case TwsError::Kind::TimedOut:
      return "TimedOut";
    case TwsError::Kind::Io:
      return "Io";
    case TwsError::Kind::Version:
      return "Version";
    case TwsError::Kind::Protocol:
      return "Protocol";
    case TwsError::Kind::Tws:
      return "Tws";
    case TwsError::Kind::NotConnected:
      return "NotConnected";
    case TwsError::Kind::Busy:
      return "Busy";
    case TwsError::Kind::Invalid:
      return "Invalid";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer.
  return "Unknown";
}

}  // namespace lodestar::tws
