/*
 * Maps curl transfer codes, HTTP statuses and WebSocket error kinds onto Error::Cause values, so
 * callers can tell timeouts, disconnects, refusals and bad input apart.
 */
#include "lodestar/dxtrade/error_cause.hpp"

#include <curl/curl.h>

namespace lodestar::dxtrade {

Error::Cause transfer_cause(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Cause::TimedOut;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::Cause::InvalidInput;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return Error::Cause::Unknown;
    default:
      // Resolving, connecting, TLS, sending and receiving: the transport.
      return Error::Cause::Disconnected;
  }
}

Error::Cause answer_cause(long status) {
  // Only 4xx counts as a refusal; for example, 404 gives Refused while 503 gives Unknown.
  return status >= 400 && status < 500 ? Error::Cause::Refused : Error::Cause::Unknown;
}

Error::Cause cause_of(const net::WsError& error) {
  using Kind = net::WsError::Kind;
  switch (error.kind) {
    case Kind::Io:
      // An I/O error is a timeout only when the error itself says so; otherwise it is treated as a
      // lost transport.
      return error.is_timeout() ? Error::Cause::TimedOut : Error::Cause::Disconnected;
    case Kind::ConnectionClosed:
    case Kind::AlreadyClosed:
    case Kind::Tls:
      return Error::Cause::Disconnected;
    case Kind::Http:
      return Error::Cause::Refused;
    case Kind::Url:
    case Kind::Request:
      return Error::Cause::InvalidInput;
    case Kind::Protocol:
    case Kind::Capacity:
    case Kind::Utf8:
      return Error::Cause::Unknown;
  }
  // This is reached only if kind holds a value outside the listed enumerators.
  return Error::Cause::Unknown;
}

}  // namespace lodestar::dxtrade
