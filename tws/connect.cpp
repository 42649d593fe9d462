// The connect sequence: hello, server version, START_API, then wait until
// TWS has sent the next valid order id and the managed accounts.
#include <string>

#include "client_impl.hpp"
#include "lodestar/tws/requests.hpp"

namespace lodestar::tws {

namespace {

using Clock = Socket::Clock;

// Formats a limit for error texts: 5000 ms gives "5000 ms".
std::string ms_text(std::chrono::milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
}

// The text of a peer close during connect. TWS often explains itself with an
// ERR_MSG first (326 client id in use, 502, ...): keep its code and words.
TwsError reset_during_connect(const std::optional<ErrorMessage>& tws_said) {
  std::string text = "connection reset by TWS during the handshake";
  // Code stays 0 when TWS sent no connection-wide error first. A kept ERR_MSG with code 326 adds
  // ": TWS error 326: " and its words to the text, and 326 becomes the error's code.
  int code = 0;
  if (tws_said) {
    text += ": TWS error " + std::to_string(tws_said->code) + ": " + tws_said->message;
    code = tws_said->code;
  }
  return TwsError::make(TwsError::Kind::ConnectionReset, std::move(text), code);
}

// Reads until `frames` holds a whole frame, the deadline passes, or the peer
// closes. nullopt payload: the peer closed.
class ConnectReader {
 public:
  // Holds references only: the socket and frame reader belong to the Impl built in handshake,
  // which outlives every use of this reader.
  ConnectReader(Socket& socket, FrameReader& frames) : socket_(socket), frames_(frames) {}

  // A payload, nullopt when the peer closed, or an error (TimedOut, framing).
  TwsResult<std::optional<std::string>> next(Clock::time_point deadline) {
    // Frames already buffered are returned before the socket is read again, since one read can
    // bring several frames. Bytes left in `frames_` after the handshake stay there for the reader
    // thread.
    for (;;) {
      auto frame = frames_.next();
      if (!frame) return std::move(frame).error();
      if (*frame) return std::optional<std::string>(std::string(**frame));
      char buffer[4096];
      auto n = socket_.read_some(buffer, sizeof buffer, deadline);
      if (!n) {
        // A reset and a zero-byte read both count as the peer closing, so callers handle one case
        // and can add what TWS said before it.
        if (n.error().kind == TwsError::Kind::ConnectionReset) {
          return std::optional<std::string>();
        }
        return std::move(n).error();
      }
      if (*n == 0) return std::optional<std::string>();
      frames_.feed(buffer, *n);
    }
  }

 private:
  Socket& socket_;
  FrameReader& frames_;
};

}  // namespace

TwsResult<std::shared_ptr<TwsClient::Impl>> handshake(Socket socket, int client_id,
                                                      const ConnectOptions& options) {
  auto impl = std::make_shared<TwsClient::Impl>(std::move(socket),
                                                FrameReader(options.max_message_size), options);
  impl->client_id = client_id;
  ConnectReader reader(impl->socket, impl->frames);

  // The hello goes out first. A reset here has no ERR_MSG to report yet, so the text carries no
  // TWS code.
  if (auto s = impl->socket.write_all(encode_hello(kMinClientVersion, kServerVersion)); !s) {
    if (s.error().kind == TwsError::Kind::ConnectionReset) return reset_during_connect({});
    return std::move(s).error();
  }

  // The server's answer: a message of exactly two fields.
  const auto hello_deadline = Clock::now() + options.handshake_timeout;
  std::optional<ServerHello> hello;
  // A frame that is not exactly two fields, or whose version is not a number, is dropped. Reading
  // goes on until the same deadline.
  while (!hello) {
    auto payload = reader.next(hello_deadline);
    if (!payload) {
      if (payload.error().kind == TwsError::Kind::TimedOut) {
        return TwsError::make(TwsError::Kind::TimedOut, "timed out after " +
                                                            ms_text(options.handshake_timeout) +
                                                            " waiting for the handshake reply");
      }
      return std::move(payload).error();
    }
    if (!*payload) return reset_during_connect({});
    hello = decode_server_hello(**payload);
  }
  // A negative version is a redirect request: the second field then holds the target, reported in
  // the error text.
  if (hello->server_version < 0) {
    return TwsError::make(TwsError::Kind::Protocol, "TWS asked to redirect the connection to " +
                                                        hello->connection_time +
                                                        "; redirects are not supported");
  }
  // Only exactly kServerVersion is accepted. Older and newer servers are both refused, because the
  // decoders read that one layout.
  if (hello->server_version < kServerVersion) {
    return TwsError::make(TwsError::Kind::Version, "TWS/IB Gateway too old: server version " +
                                                       std::to_string(hello->server_version) +
                                                       ", need " + std::to_string(kServerVersion) +
                                                       " (TWS/IBG 10.19 or newer)");
  }
  if (hello->server_version > kServerVersion) {
    return TwsError::make(TwsError::Kind::Version, "unsupported server version " +
                                                       std::to_string(hello->server_version) +
                                                       ", need " + std::to_string(kServerVersion));
  }
  impl->server_version = hello->server_version;
  impl->connection_time = hello->connection_time;

  if (auto s = impl->socket.write_all(encode_start_api(client_id).value()); !s) {
    if (s.error().kind == TwsError::Kind::ConnectionReset) return reset_during_connect({});
    return std::move(s).error();
  }

  // Ready once the next valid id and a non-empty account list arrived.
  const auto ready_deadline = Clock::now() + options.ready_timeout;
  std::optional<int> next_id;
  std::vector<std::string> accounts;
  std::optional<ErrorMessage> tws_said;
  // Both must arrive, in either order. An empty account list does not count, and a later
  // NextValidId or ManagedAccounts replaces an earlier one.
  while (!next_id || accounts.empty()) {
    auto payload = reader.next(ready_deadline);
    if (!payload) {
      if (payload.error().kind == TwsError::Kind::TimedOut) {
        std::string text = "timed out after " + ms_text(options.ready_timeout) +
                           " waiting for the next valid id and managed accounts";
        if (tws_said) {
          text += " (TWS error " + std::to_string(tws_said->code) + ": " + tws_said->message + ")";
        }
        return TwsError::make(TwsError::Kind::TimedOut, std::move(text),
                              tws_said ? tws_said->code : 0);
      }
      return std::move(payload).error();
    }
    if (!*payload) return reset_during_connect(tws_said);
    auto message = decode_message(**payload);
    // Decode errors are skipped here, while the reader thread counts them. One bad message from
    // TWS would otherwise end the connect.
    if (!message) continue;  // a message we cannot read does not stop the connect
    if (auto* m = std::get_if<NextValidId>(&*message)) next_id = m->order_id;
    if (auto* m = std::get_if<ManagedAccounts>(&*message)) accounts = m->accounts;
    // Only connection-wide errors (id -1) that are not notices are kept, the latest one winning.
    // They explain a later timeout or reset.
    if (auto* m = std::get_if<ErrorMessage>(&*message); m && m->id == -1 && !m->is_notice()) {
      tws_said = *m;
    }
  }
  // No lock yet: the reader thread has not started, so this thread alone touches impl. Generation
  // 1 marks the first account list.
  impl->next_order_id = *next_id;
  impl->accounts = std::move(accounts);
  impl->accounts_generation = 1;
  impl->connected = true;
  return impl;
}

TwsResult<std::shared_ptr<TwsClient>> TwsClient::connect(const std::string& host,
                                                         std::uint16_t port, int client_id,
                                                         const ConnectOptions& options) {
  // Three steps in order: open the socket within connect_timeout, run the handshake, then start
  // the reader.
  auto socket = Socket::connect(host, port, options.connect_timeout);
  if (!socket) return std::move(socket).error();
  auto impl = handshake(std::move(socket.value()), client_id, options);
  if (!impl) return std::move(impl).error();
  // The reader starts only after a full handshake. On any earlier error impl is dropped with no
  // thread to join.
  impl.value()->start_reader(impl.value());
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(impl.value())));
}

}  // namespace lodestar::tws
