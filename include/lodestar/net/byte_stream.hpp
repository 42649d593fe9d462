// The thin socket layer under the WebSocket client: a blocking byte stream
// over TCP, optionally wrapped in TLS. Kept behind an interface so the client
// can be driven over an in-memory stream in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/net/ws_error.hpp"

namespace lodestar::net {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Blocks until at least one byte arrived, the read time-out passed
  // (WsError::timed_out(); the stream stays usable), or a failure.
  // 0 means the peer ended the stream.
  virtual WsResult<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  virtual WsStatus write_all(std::string_view bytes) = 0;
  // Absent: reads block without limit. Failures are ignored.
  virtual void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Ends the stream politely (TLS close_notify); the object stays valid.
  virtual void shutdown() = 0;
};

// Resolves `host`, connects to the first address that accepts, and turns
// Nagle's algorithm off.
WsResult<std::unique_ptr<ByteStream>> connect_tcp(const std::string& host, std::uint16_t port);

// Runs a TLS client handshake over a connected TCP stream from connect_tcp:
// SNI for host names (not for IP literals), the peer checked against the
// default verify paths (which honour SSL_CERT_FILE / SSL_CERT_DIR) and
// against `host` (name or IP address).
WsResult<std::unique_ptr<ByteStream>> wrap_tls(std::unique_ptr<ByteStream> tcp,
                                               const std::string& host);

// A stable name for an errno value: "ConnectionReset", "BrokenPipe", ...
std::string errno_kind_name(int err);

}  // namespace lodestar::net
