/*
 * A blocking WebSocket client over a ByteStream. connect parses the URL and checks the upgrade
 * request before opening TCP, adding TLS for secure URLs. connect_over then runs the HTTP upgrade,
 * and any bytes after the response go into the frame assembler. read alternates between taking
 * messages from the assembler and feeding it stream chunks, while send writes single masked
 * frames. state_ moves from Open to CloseSent, Closed or Failed, and an automatic pong waits in
 * pending_pong_ until the next read or send.
 */
#include "lodestar/net/ws_client.hpp"

#include <openssl/rand.h>

#include <utility>

namespace lodestar::net {

namespace {

// Each read pulls at most 16 KiB into a stack buffer in read().
constexpr std::size_t kReadChunk = 16 * 1024;

// Returned for any use after the connection is closed or failed, once the close has been reported.
WsError closed_error() {
  return WsError::make(WsError::Kind::AlreadyClosed, "Trying to work with closed connection");
}

}  // namespace

// The assembler limits each message to options.max_message_size bytes.
WsClient::WsClient(std::unique_ptr<ByteStream> stream, const WsOptions& options)
    : stream_(std::move(stream)), options_(options), assembler_(options.max_message_size) {}

WsClient::~WsClient() = default;

WsResult<std::unique_ptr<WsClient>> WsClient::connect(std::string_view url, const Headers& headers,
                                                      const WsOptions& options) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return std::move(parsed).error();
  // Refuse a bad request before anything goes over the network.
  auto request = build_upgrade_request(parsed->resource, headers);
  if (!request) return std::move(request).error();

  auto tcp = connect_tcp(parsed->host, parsed->port);
  if (!tcp) return std::move(tcp).error();
  std::unique_ptr<ByteStream> stream = std::move(tcp.value());
  if (parsed->tls) {
    auto tls = wrap_tls(std::move(stream), parsed->host);
    if (!tls) return std::move(tls).error();
    stream = std::move(tls.value());
  }
  return connect_over(std::move(stream), parsed->resource, headers, options);
}

WsResult<std::unique_ptr<WsClient>> WsClient::connect_over(std::unique_ptr<ByteStream> stream,
                                                           const std::string& resource,
                                                           const Headers& headers,
                                                           const WsOptions& options) {
  // The client is built first so the upgrade uses its stream and stores the request and response
  // in it.
  std::unique_ptr<WsClient> client(new WsClient(std::move(stream), options));
  auto status = client->upgrade(resource, headers);
  if (!status) return std::move(status).error();
  return client;
}

WsStatus WsClient::upgrade(const std::string& resource, const Headers& headers) {
  // The caller supplies the key in headers; the server's response is checked against it.
  const auto key = find_header(headers, "Sec-WebSocket-Key");
  if (!key) {
    return WsError::make(WsError::Kind::Request, "missing Sec-WebSocket-Key header");
  }
  auto request = build_upgrade_request(resource, headers);
  if (!request) return std::move(request).error();
  request_text_ = std::move(request.value());
  if (auto sent = stream_->write_all(request_text_); !sent) return std::move(sent).error();

  UpgradeResponseReader reader;
  char buffer[4096];
  // Reads 4 KiB at a time until the reader has a complete response. An end of stream before that
  // is UnexpectedEof, and a read time-out fails the upgrade.
  for (;;) {
    auto got = stream_->read_some(buffer, sizeof buffer);
    if (!got) return std::move(got).error();
    if (got.value() == 0) {
      return WsError::io("UnexpectedEof", "connection closed during the WebSocket handshake");
    }
    auto response = reader.feed(std::string_view(buffer, got.value()));
    if (!response) return std::move(response).error();
    if (response.value()) {
      response_ = std::move(*response.value());
      break;
    }
  }
  if (auto checked = check_upgrade_response(response_, *key); !checked) {
    return std::move(checked).error();
  }
  // Bytes that arrived after the response header already belong to WebSocket frames.
  assembler_.feed(reader.leftover());
  return {};
}

WsStatus WsClient::write_frame(Opcode opcode, std::string_view payload) {
  MaskKey mask;
  // Each frame gets fresh random mask bytes, and fin is set, so messages are never fragmented.
  if (RAND_bytes(mask.data(), static_cast<int>(mask.size())) != 1) {
    return WsError::io("Other", "random generator failed");
  }
  return stream_->write_all(encode_frame(opcode, true, payload, mask));
}

WsStatus WsClient::flush_pending_pong() {
  if (!pending_pong_) return {};
  // The pong is taken out of the queue before sending, so a failed write is not retried; once the
  // state is no longer Open it is dropped.
  std::string payload = std::move(*pending_pong_);
  pending_pong_.reset();
  if (state_ != State::Open) return {};
  auto sent = write_frame(Opcode::Pong, payload);
  if (!sent) return fail(std::move(sent).error());
  return {};
}

// Close codes: 1002 for protocol faults, 1007 for invalid UTF-8, 1009 for a message too big. Other
// kinds fail without a close frame, and an error writing that frame is ignored. After this, read
// returns closed_error.
WsError WsClient::fail(WsError error) {
  // Tell the peer why when the fault is in what it sent (RFC 6455 7.1.7).
  if (state_ == State::Open) {
    std::optional<std::uint16_t> code;
    if (error.kind == WsError::Kind::Protocol) code = 1002;
    if (error.kind == WsError::Kind::Utf8) code = 1007;
    if (error.kind == WsError::Kind::Capacity) code = 1009;
    if (code) {
      (void)write_frame(Opcode::Close, encode_close_payload(CloseFrame{*code, {}}));
      stream_->shutdown();
    }
  }
  state_ = State::Failed;
  pending_pong_.reset();
  return error;
}

WsResult<Message> WsClient::read() {
  // After a close handshake, the first read reports ConnectionClosed and later reads report
  // AlreadyClosed.
  if (state_ == State::Failed) return closed_error();
  if (state_ == State::Closed) {
    if (reported_closed_) return closed_error();
    reported_closed_ = true;
    return WsError::make(WsError::Kind::ConnectionClosed, "Connection closed normally");
  }
  if (auto flushed = flush_pending_pong(); !flushed) return std::move(flushed).error();

  char buffer[kReadChunk];
  for (;;) {
    auto next = assembler_.next();
    if (!next) return fail(std::move(next).error());
    if (next.value()) {
      Message message = std::move(*next.value());
      // The ping is still returned to the caller; only the latest ping's pong is queued, and it
      // goes out on the next read or send.
      if (message.kind == Message::Kind::Ping && options_.auto_pong && state_ == State::Open) {
        pending_pong_ = message.data;
      } else if (message.kind == Message::Kind::Close) {
        // In CloseSent the peer's Close answers this side's own Close, so nothing is echoed.
        if (state_ == State::Open) {
          // Echo the code to complete the closing handshake.
          std::string payload;
          // Only the code is echoed and the reason is dropped; a Close without a code gets an
          // empty payload.
          if (message.close) payload = encode_close_payload(CloseFrame{message.close->code, {}});
          (void)write_frame(Opcode::Close, payload);
        }
        state_ = State::Closed;
        pending_pong_.reset();
        stream_->shutdown();
      }
      return message;
    }

    auto got = stream_->read_some(buffer, sizeof buffer);
    if (!got) {
      // A time-out leaves the state unchanged, so read can be called again; any other read error
      // fails the connection.
      if (got.error().is_timeout()) return std::move(got).error();
      return fail(std::move(got).error());
    }
    // An end of stream before any Close frame marks the connection failed without sending a Close.
    if (got.value() == 0) {
      state_ = State::Failed;
      return WsError::io("UnexpectedEof", "Connection reset without closing handshake");
    }
    assembler_.feed(std::string_view(buffer, got.value()));
  }
}

WsStatus WsClient::send(const Message& message) {
  // Sending is allowed only in Open, so nothing can follow this side's Close.
  if (state_ != State::Open) return closed_error();
  Opcode opcode = Opcode::Text;
  std::string close_payload;
  std::string_view payload = message.data;
  switch (message.kind) {
    case Message::Kind::Text:
      opcode = Opcode::Text;
      break;
    case Message::Kind::Binary:
      opcode = Opcode::Binary;
      break;
    case Message::Kind::Ping:
      opcode = Opcode::Ping;
      break;
    case Message::Kind::Pong:
      opcode = Opcode::Pong;
      pending_pong_.reset();  // this answer replaces the queued one
      break;
    case Message::Kind::Close:
      opcode = Opcode::Close;
      if (message.close) close_payload = encode_close_payload(*message.close);
      payload = close_payload;
      break;
  }
  // RFC 6455 limits control payloads to 125 bytes, so a Close code plus its reason must fit in
  // that.
  if (is_control(opcode) && payload.size() > 125) {
    return WsError::make(WsError::Kind::Protocol, "Control frame too big");
  }
  if (auto flushed = flush_pending_pong(); !flushed) return std::move(flushed).error();
  auto sent = write_frame(opcode, payload);
  if (!sent) return fail(std::move(sent).error());
  // After a Close is sent, read keeps working until the peer's Close arrives.
  if (opcode == Opcode::Close) state_ = State::CloseSent;
  return {};
}

void WsClient::close(std::optional<CloseFrame> frame) {
  // CloseSent becomes Closed without waiting for the peer's reply, and reported_closed_ makes the
  // next read return AlreadyClosed at once.
  if (state_ == State::Open) {
    (void)send(Message::close_message(std::move(frame)));
  }
  if (state_ != State::Failed && state_ != State::Closed) stream_->shutdown();
  if (state_ == State::CloseSent) state_ = State::Closed;
  reported_closed_ = true;
}

void WsClient::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  stream_->set_read_timeout(timeout);
}

}  // namespace lodestar::net
