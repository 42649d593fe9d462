// The HTTP/1.1 upgrade that opens a WebSocket (RFC 6455 section 4), pure:
// URL parsing, the request text with the caller's headers in the caller's
// order, and the checks on the server's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lodestar/net/ws_error.hpp"

namespace lodestar::net {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  std::string resource;  // path and query, at least "/"
};

// ws://host[:port][/path][?query] and wss://...; port 80 / 443 by default.
WsResult<WsUrl> parse_ws_url(std::string_view url);

// True for an IPv4 or IPv6 literal (SNI is not sent for those).
bool is_ip_literal(const std::string& host);

// 16 bytes from the CSPRNG in standard Base64 with padding.
WsResult<std::string> generate_websocket_key();

// Base64(SHA-1(key + RFC 6455 GUID)).
std::string websocket_accept_for(std::string_view key);

// "GET {resource} HTTP/1.1\r\n" + the headers exactly as given + "\r\n".
// Refuses header names that are not HTTP tokens and values with control
// characters (anything that could split the request).
WsResult<std::string> build_upgrade_request(const std::string& resource, const Headers& headers);

struct UpgradeResponse {
  int status = 0;
  std::string reason;
  Headers headers;  // in arrival order, names as sent
  std::string raw;  // status line and headers, up to and including the blank line
};

// Collects the server's answer from bytes as they arrive. Whatever follows
// the blank line already belongs to the WebSocket stream (leftover()).
class UpgradeResponseReader {
 public:
  explicit UpgradeResponseReader(std::size_t max_bytes = 64 * 1024) : max_bytes_(max_bytes) {}

  // Complete response, nothing yet, or a malformed/oversized answer.
  WsResult<std::optional<UpgradeResponse>> feed(std::string_view bytes);
  const std::string& leftover() const { return leftover_; }

 private:
  std::size_t max_bytes_;
  std::string buffer_;
  std::string leftover_;
};

// First value of a header, names compared without regard to case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Status 101, Upgrade: websocket, Connection: upgrade and the right accept key.
WsStatus check_upgrade_response(const UpgradeResponse& response, std::string_view key);

}  // namespace lodestar::net
