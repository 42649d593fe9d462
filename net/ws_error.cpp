/*
 * Maps each WebSocket error kind to a fixed name, and builds a category string in which Io errors
 * also carry their own sub-kind, for example "Io/" followed by io_kind.
 */
#include "lodestar/net/ws_error.hpp"

namespace lodestar::net {

const char* ws_error_kind_name(WsError::Kind kind) {
  switch (kind) {
    case WsError::Kind::Io:
      return "Io";
    case WsError::Kind::ConnectionClosed:
      return "ConnectionClosed";
    case WsError::Kind::AlreadyClosed:
      return "AlreadyClosed";
    case WsError::Kind::Protocol:
      return "Protocol";
    case WsError::Kind::Tls:
      return "Tls";
    case WsError::Kind::Capacity:
      return "Capacity";
    case WsError::Kind::Utf8:
      return "Utf8";
    case WsError::Kind::Url:
      return "Url";
    case WsError::Kind::Request:
      return "Request";
    case WsError::Kind::Http:
      return "Http";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "Unknown";
}

std::string WsError::category() const {
  if (kind == Kind::Io) return "Io/" + io_kind;
  return ws_error_kind_name(kind);
}

}  // namespace lodestar::net
