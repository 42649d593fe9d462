// RFC 6455 WebSocket client over a ByteStream (TCP, or TLS for wss).
// One owner at a time; no call is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/net/byte_stream.hpp"
#include "lodestar/net/ws_error.hpp"
#include "lodestar/net/ws_handshake.hpp"
#include "lodestar/net/ws_message.hpp"

namespace lodestar::net {

struct WsOptions {
  // Larger messages (or single frames) fail the connection with Capacity.
  std::size_t max_message_size = kDefaultMaxMessageSize;
  // Answer a received ping with a pong carrying its payload. The pong is
  // queued and written at the start of the next read() or send(); a pong the
  // caller sends itself replaces the queued one, so a peer gets one answer.
  bool auto_pong = true;
};

class WsClient {
 public:
  // Opens TCP (and TLS for wss) to the URL's host and port and performs the
  // upgrade. `headers` go out exactly as given, in that order, and must
  // include Sec-WebSocket-Key (see generate_websocket_key); nothing is added.
  // The call blocks until the server's answer is complete or a step fails.
  static WsResult<std::unique_ptr<WsClient>> connect(std::string_view url, const Headers& headers,
                                                     const WsOptions& options = {});

  // The same upgrade over an already connected stream.
  static WsResult<std::unique_ptr<WsClient>> connect_over(std::unique_ptr<ByteStream> stream,
                                                          const std::string& resource,
                                                          const Headers& headers,
                                                          const WsOptions& options = {});

  // The upgrade exchange as it went over the wire, for logging.
  const std::string& request_text() const { return request_text_; }
  const UpgradeResponse& response() const { return response_; }

  // Blocks until one of: a whole message arrived (control frames in the
  // middle of a fragmented message come out first); the read time-out
  // passed (is_timeout(), the connection stays usable); the connection
  // ended or failed. A received Close is answered and returned; the next
  // read then reports ConnectionClosed, and later ones AlreadyClosed.
  WsResult<Message> read();

  // Writes one message as one masked frame. Sending a Close starts the
  // closing handshake; nothing can be sent after it.
  WsStatus send(const Message& message);

  // Sends a Close frame (with code and reason when given) and ends the
  // stream. Safe to call on a connection that already ended.
  void close(std::optional<CloseFrame> frame = std::nullopt);

  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout);

  ~WsClient();

 private:
  enum class State { Open, CloseSent, Closed, Failed };

  WsClient(std::unique_ptr<ByteStream> stream, const WsOptions& options);
  WsStatus upgrade(const std::string& resource, const Headers& headers);
  WsStatus write_frame(Opcode opcode, std::string_view payload);
  WsStatus flush_pending_pong();
  WsError fail(WsError error);

  std::unique_ptr<ByteStream> stream_;
  WsOptions options_;
  MessageAssembler assembler_;
  State state_ = State::Open;
  bool reported_closed_ = false;
  std::optional<std::string> pending_pong_;
  std::string request_text_;
  UpgradeResponse response_;
};

}  // namespace lodestar::net
