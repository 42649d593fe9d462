// The platform's Atmosphere WebSocket: the upgrade with the session cookies,
// the first drain of pushed messages into a fresh AppState, and the logged
// read and send operations used by connect and the stream thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lodestar/core/error.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/dxtrade/header_list.hpp"
#include "lodestar/net/ws_client.hpp"

namespace lodestar::dxtrade {

using WsSocket = std::unique_ptr<net::WsClient>;

struct HandshakeResult {
  AppState state;
  std::string tracking_id;  // empty when the server announced none
  WsSocket socket;
};

// The drain after the upgrade: phase 1 lasts until the first ACCOUNTS message
// (at most `until_accounts`), phase 2 `after_accounts` more.
struct DrainDurations {
  std::chrono::milliseconds until_accounts{12000};
  std::chrono::milliseconds after_accounts{3000};
  // The socket's read time-out during the drain, and when handshake returns.
  std::chrono::milliseconds read_timeout{15000};
};

// "https://" -> "wss://", then "http://" -> "ws://" (every occurrence).
std::string websocket_base(std::string_view base_url);
// The connector URL with its Atmosphere query for `tracking_id`.
std::string connector_url(std::string_view base_url, std::string_view tracking_id);
// The part after the first "://" up to its first "/".
std::string host_of(std::string_view base_url);
// name="value" pairs joined by ", "; cookie values masked, and "<binary>"
// for values that are not visible ASCII.
std::string render_ws_headers(const net::Headers& headers);

// Opens the WebSocket (base URL without a trailing "/"), drains the first
// burst into a fresh state and marks it connected. Fails with WebSocketError
// when the request cannot be built or the connection/upgrade fails.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const std::optional<std::string>& tracking_id,
                                  const DrainDurations& durations = {});

// Reads and applies pushed messages for `duration` (each read waits at most
// `read_timeout`), as the handshake's drain does, ignoring announced tracking
// ids. A Close or a read error other than a time-out ends it early.
void drain_for(net::WsClient& socket, AppState& state, std::chrono::milliseconds duration,
               std::chrono::milliseconds read_timeout);

// (opcode name, payload bytes) as logged: Text, Binary, Ping, Pong, Close.
std::pair<std::string, std::string> ws_message_payload(const net::Message& message);

// Reads one message and logs it as "[wire/ws-rx] ..."; errors are returned
// unlogged.
net::WsResult<net::Message> ws_read(net::WsClient& socket);
// Logs "[wire/ws-tx] ..." and then sends (the line is written even if the
// send fails).
net::WsStatus ws_send(net::WsClient& socket, const net::Message& message);
// Absent: blocking reads.
void set_read_timeout(net::WsClient& socket, std::optional<std::chrono::milliseconds> timeout);
// "[wire/ws-tx] opcode=Close len=0 local_initiated reason={}", written just
// before this program closes a socket itself.
void log_ws_close_local(std::string_view reason);

}  // namespace lodestar::dxtrade
