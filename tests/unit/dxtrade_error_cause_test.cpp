// The cause DXtrade errors carry: read from libcurl's codes, the WebSocket
// client's kinds and the platform's HTTP status at the adapter's edge.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "lodestar/dxtrade/error_cause.hpp"
#include "lodestar/dxtrade/http_client.hpp"

namespace lodestar::dxtrade {
namespace {

using Cause = Error::Cause;
using namespace std::chrono_literals;

// Each libcurl code is paired with the cause transfer_cause must give. A timeout gives TimedOut.
// Failures to connect, resolve, send, receive or complete TLS give Disconnected. A malformed URL
// or an unsupported protocol gives InvalidInput. Any other code, such as out-of-memory, gives
// Unknown.
TEST(DxtradeErrorCause, TransferCodes) {
  const std::pair<CURLcode, Cause> cases[] = {
      {CURLE_OPERATION_TIMEDOUT, Cause::TimedOut},
      {CURLE_COULDNT_CONNECT, Cause::Disconnected},
      {CURLE_COULDNT_RESOLVE_HOST, Cause::Disconnected},
      {CURLE_SEND_ERROR, Cause::Disconnected},
      {CURLE_RECV_ERROR, Cause::Disconnected},
      {CURLE_GOT_NOTHING, Cause::Disconnected},
      {CURLE_SSL_CONNECT_ERROR, Cause::Disconnected},
      {CURLE_PEER_FAILED_VERIFICATION, Cause::Disconnected},
      {CURLE_URL_MALFORMAT, Cause::InvalidInput},
      {CURLE_UNSUPPORTED_PROTOCOL, Cause::InvalidInput},
      {CURLE_OUT_OF_MEMORY, Cause::Unknown},
  };
  for (const auto& [code, cause] : cases) {
    // curl_easy_strerror puts the code's text into the failure message, so a mismatch names the
    // row that failed.
    EXPECT_EQ(transfer_cause(code), cause) << curl_easy_strerror(code);
  }
}

// The rows sit on the range edges (399/400 and 499/500), which pins Refused to 4xx statuses only.
// Both 2xx/3xx and 5xx statuses give Unknown.
TEST(DxtradeErrorCause, AnswerStatus) {
  const std::pair<long, Cause> cases[] = {
      {200, Cause::Unknown}, {399, Cause::Unknown}, {400, Cause::Refused}, {401, Cause::Refused},
      {404, Cause::Refused}, {499, Cause::Refused}, {500, Cause::Unknown}, {503, Cause::Unknown},
  };
  for (const auto& [status, cause] : cases) EXPECT_EQ(answer_cause(status), cause) << status;
}

TEST(DxtradeErrorCause, WebSocketKinds) {
  using Kind = net::WsError::Kind;
  // io errors are built from a category name such as "ConnectionReset". Other errors are built
  // from a Kind. An Http kind (here a 401) gives Refused, like a 4xx answer does. Protocol,
  // Capacity and Utf8 kinds give Unknown.
  const std::pair<net::WsError, Cause> cases[] = {
      {net::WsError::timed_out(), Cause::TimedOut},
      {net::WsError::io("ConnectionReset", "reset"), Cause::Disconnected},
      {net::WsError::io("ConnectionRefused", "refused"), Cause::Disconnected},
      {net::WsError::io("UnexpectedEof", "eof"), Cause::Disconnected},
      {net::WsError::make(Kind::ConnectionClosed, "x"), Cause::Disconnected},
      {net::WsError::make(Kind::AlreadyClosed, "x"), Cause::Disconnected},
      {net::WsError::make(Kind::Tls, "x"), Cause::Disconnected},
      {net::WsError::make(Kind::Http, "401"), Cause::Refused},
      {net::WsError::make(Kind::Url, "x"), Cause::InvalidInput},
      {net::WsError::make(Kind::Request, "x"), Cause::InvalidInput},
      {net::WsError::make(Kind::Protocol, "x"), Cause::Unknown},
      {net::WsError::make(Kind::Capacity, "x"), Cause::Unknown},
      {net::WsError::make(Kind::Utf8, "x"), Cause::Unknown},
  };
  // error.category() labels the failing row in the output.
  for (const auto& [error, cause] : cases) EXPECT_EQ(cause_of(error), cause) << error.category();
}

// A loopback port that takes connections (the kernel's backlog) and never
// answers; closed again on destruction.
class SilentListener {
 public:
  // The zeroed sin_port binds port 0, so the kernel picks a free port, and getsockname reads the
  // chosen port back. With a backlog of 4, connections complete in the kernel even though accept
  // is never called.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The || chain stops at the first failing call. On any failure port_ stays 0 and the test
    // records a non-fatal failure instead of aborting.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    // sin_port is in network byte order.
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    // fd_ stays -1 when socket failed, so only an opened descriptor is closed.
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that two objects never close the same descriptor.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The listener accepts the TCP connection but never replies, so only the client's 200 ms timeout
// can end the send. It must therefore report TimedOut rather than Disconnected.
TEST(DxtradeErrorCause, TransportFailuresOfTheHttpClient) {
  HttpClientOptions options;
  options.timeout = 200ms;
  HttpClient client(options);
  SilentListener silent;
  auto waited =
      client.send({"POST", "http://127.0.0.1:" + std::to_string(silent.port()) + "/x", {}, "{}"});
  // ASSERT stops the test before error() is read on a successful result.
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind(), Error::Kind::HttpError);
  EXPECT_EQ(waited.error().cause(), Cause::TimedOut) << waited.error().to_string();

  // Port 1 on the loopback: nothing listens, the connection is refused.
  auto refused = client.send({"POST", "http://127.0.0.1:1/x", {}, "{}"});
  ASSERT_FALSE(refused);
  // A refused connect must come out as Disconnected.
  EXPECT_EQ(refused.error().cause(), Cause::Disconnected) << refused.error().to_string();
}

}  // namespace
}  // namespace lodestar::dxtrade
