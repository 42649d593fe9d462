/*
 * Provides the byte streams under the WebSocket client: plain TCP and TLS through OpenSSL, both
 * behind ByteStream's read_some, write_all, set_read_timeout and shutdown. connect_tcp resolves
 * the host and returns the first address that connects. wrap_tls takes the descriptor out of that
 * TcpStream, hands it to a TlsStream and runs a certificate-verified handshake. Read time-outs
 * come from SO_RCVTIMEO and surface as timed_out errors, OS failures become WsError values named
 * by errno_kind_name, and a vanished peer never raises SIGPIPE: TCP writes pass MSG_NOSIGNAL and
 * TLS writes run under SigpipeBlock.
 */
#include "lodestar/net/byte_stream.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lodestar/net/ws_handshake.hpp"

namespace lodestar::net {

// Gives an errno value a kind name for WsError; any value not listed, zero included, is "Other".
std::string errno_kind_name(int err) {
  switch (err) {
    case EAGAIN:
      return "WouldBlock";
    case ETIMEDOUT:
      return "TimedOut";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case EPIPE:
      return "BrokenPipe";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case EINTR:
      return "Interrupted";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    default:
      return "Other";
  }
}

namespace {

// The message joins strerror's text with the number, e.g. "<text> (os error N)", while the kind
// comes from errno_kind_name.
WsError os_error(int err) {
  return WsError::io(errno_kind_name(err),
                     std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// Drains this thread's OpenSSL error queue, joining the entries with "; ". The queue is left empty
// afterwards, and the result is empty when nothing was queued.
std::string openssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// OpenSSL writes to the socket with plain write(), which raises SIGPIPE when
// the peer has gone. Block the signal for this thread around such writes and
// swallow one that became pending, so a dead peer is an error, not an exit.
class SigpipeBlock {
 public:
  // Records whether a SIGPIPE was already pending before blocking it, so the destructor discards
  // only a signal raised while the guard was alive.
  SigpipeBlock() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  // sigtimedwait with a zero wait consumes a pending SIGPIPE without blocking, and the loop stops
  // once none is left. A signal that was pending beforehand stays pending for the restored mask.
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// Only the receive time-out is set. nullopt leaves tv at zero, which removes the limit. For
// example, 1500 ms gives 1 s plus 500000 µs, and 0 ms is raised to 1 ms.
void set_timeout_option(int fd, std::optional<std::chrono::milliseconds> timeout) {
  timeval tv{0, 0};
  if (timeout) {
    // Zero would mean "no limit" to the kernel.
    const auto ms = std::max<long long>(timeout->count(), 1);
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Owns its descriptor until release(), which leaves -1 so the destructor does not close a
// descriptor now held by TLS.
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  // Hands the descriptor over (to TLS).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  WsResult<std::size_t> read_some(char* buffer, std::size_t size) override {
    for (;;) {
      // A return of 0 is the peer's orderly close and is passed on as size 0; EAGAIN after
      // SO_RCVTIMEO runs out becomes timed_out.
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WsError::timed_out();
      return os_error(errno);
    }
  }

  WsStatus write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a dead peer into an EPIPE error instead of a signal, and short sends
      // loop until every byte is out.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
    set_timeout_option(fd_, timeout);
  }

  // Closes only the write side, so the peer's remaining data can still be read.
  void shutdown() override { (void)::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

// Owns the descriptor, the context and the session; the destructor frees the session before the
// context and then closes the descriptor.
class TlsStream final : public ByteStream {
 public:
  TlsStream(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
  ~TlsStream() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  WsResult<std::size_t> read_some(char* buffer, std::size_t size) override {
    for (;;) {
      // Clearing the queue and errno first makes SSL_get_error and errno describe this read alone.
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return got;
      const int err = SSL_get_error(ssl_, 0);
      const int saved_errno = errno;
      switch (err) {
        case SSL_ERROR_ZERO_RETURN:
          return std::size_t{0};
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
          // With SO_RCVTIMEO, a read that ran out of time surfaces as
          // WANT_READ + EAGAIN; the TLS state is intact.
          if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return WsError::timed_out();
          if (saved_errno == EINTR) continue;
          continue;  // e.g. a post-handshake message was processed
        case SSL_ERROR_SYSCALL:
          if (saved_errno == EINTR) continue;
          // A syscall failure with no errno is taken as the peer closing without close_notify, and
          // reported as end of stream.
          if (saved_errno == 0) return std::size_t{0};
          return os_error(saved_errno);
        case SSL_ERROR_SSL:
          // OpenSSL can report a peer that closed without close_notify as this SSL error; it is
          // treated as end of stream and cleared from the queue.
          if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return std::size_t{0};
          }
          return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
        default:
          return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
      }
    }
  }

  WsStatus write_all(std::string_view bytes) override {
    // The guard covers every write attempt in the loop, not only the first.
    SigpipeBlock guard;
    while (!bytes.empty()) {
      ERR_clear_error();
      errno = 0;
      std::size_t written = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      const int err = SSL_get_error(ssl_, 0);
      const int saved_errno = errno;
      if (err == SSL_ERROR_SYSCALL) {
        if (saved_errno == EINTR) continue;
        // A syscall failure with no errno is reported as EPIPE, i.e. "BrokenPipe".
        return os_error(saved_errno == 0 ? EPIPE : saved_errno);
      }
      if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) continue;
      return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
    }
    return {};
  }

  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
    set_timeout_option(fd_, timeout);
  }

  // Sends close_notify and discards both the result and any queued errors; the descriptor stays
  // open until destruction.
  void shutdown() override {
    SigpipeBlock guard;
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
};

}  // namespace

// Resolves both IPv4 and IPv6 and tries the addresses in the order getaddrinfo returns them. The
// first that connects wins, and TCP_NODELAY makes small frames go out without delay. If none
// connects, the last failure is returned; an empty list gives "no address found".
WsResult<std::unique_ptr<ByteStream>> connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    return WsError::io("Other",
                       std::string("failed to lookup address information: ") + gai_strerror(rc));
  }
  std::optional<WsError> last;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = os_error(errno);
      continue;
    }
    int rc_connect;
    do {
      rc_connect = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc_connect != 0 && errno == EINTR);
    if (rc_connect != 0) {
      last = os_error(errno);
      ::close(fd);
      continue;
    }
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The list is freed on both exit paths, here and after the loop.
    freeaddrinfo(list);
    return std::unique_ptr<ByteStream>(std::make_unique<TcpStream>(fd));
  }
  freeaddrinfo(list);
  if (last) return *last;
  return WsError::io("Other", "no address found for " + host);
}

WsResult<std::unique_ptr<ByteStream>> wrap_tls(std::unique_ptr<ByteStream> tcp,
                                               const std::string& host) {
  // Only a TcpStream can be wrapped, because its descriptor is taken over.
  auto* plain = dynamic_cast<TcpStream*>(tcp.get());
  if (plain == nullptr) return WsError::make(WsError::Kind::Tls, "TLS needs a TCP stream");

  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
  // Sets TLS 1.2 as the lowest version, requires the peer certificate to verify against the
  // default trust store, and lets OpenSSL retry internally after non-application records.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    return WsError::make(WsError::Kind::Tls, "TLS error: cannot load the default trust store");
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
  }
  // From here on the TLS stream owns the descriptor, the context and the session.
  const int fd = plain->release();
  // The emptied TcpStream is destroyed here, and after release() it no longer closes the
  // descriptor.
  tcp.reset();
  // The stream exists before any further step can fail, so each later error return frees the
  // session and context and closes the descriptor through its destructor.
  auto stream = std::make_unique<TlsStream>(fd, ctx, ssl);

  SSL_set_fd(ssl, fd);
  // RFC 6066: no SNI for IP literals; the name or address is still verified.
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return WsError::make(WsError::Kind::Tls, "TLS error: " + openssl_errors());
  }
  // The certificate must match host, as a name or an IP address.
  if (SSL_set1_host(ssl, host.c_str()) != 1) {
    return WsError::make(WsError::Kind::Tls, "TLS error: cannot set the host name to verify");
  }
  int rc;
  {
    // The handshake writes to the socket, so a peer that has gone must not raise SIGPIPE here.
    SigpipeBlock guard;
    ERR_clear_error();
    errno = 0;
    rc = SSL_connect(ssl);
  }
  if (rc != 1) {
    const int saved_errno = errno;
    // A failed certificate check takes priority over the queued OpenSSL text. If neither gives a
    // reason, errno's text is used, or "handshake failed".
    const long verify = SSL_get_verify_result(ssl);
    std::string detail = openssl_errors();
    if (verify != X509_V_OK) {
      detail = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    } else if (detail.empty()) {
      detail = saved_errno != 0 ? std::strerror(saved_errno) : "handshake failed";
    }
    return WsError::make(WsError::Kind::Tls, "TLS error: " + detail);
  }
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace lodestar::net
