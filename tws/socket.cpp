/*
 * Implements Socket over POSIX calls. connect resolves the host with getaddrinfo and tries each
 * address in turn against one overall deadline. read_some can poll before each recv, and write_all
 * repeats send until every byte is written. Failures become TwsError values, with refused,
 * timed-out and reset connections given their own kinds. The descriptor is owned: move assignment
 * and the destructor close it, while shutdown only stops traffic.
 */
#include "socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lodestar::tws {

namespace {

// ECONNRESET and EPIPE map to ConnectionReset; any other errno becomes Io with its strerror text.
TwsError io_error(const char* what, int err) {
  if (err == ECONNRESET || err == EPIPE) {
    return TwsError::make(TwsError::Kind::ConnectionReset,
                          std::string(what) + ": connection reset by peer");
  }
  return TwsError::make(TwsError::Kind::Io, std::string(what) + ": " + std::strerror(err));
}

// Milliseconds left for poll: 0 once the deadline has passed, capped at one billion so the int
// timeout cannot overflow. For example, 1500.7 ms left truncates to 1500.
int remaining_ms(Socket::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Socket::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// One address: non-blocking connect, wait for writability until the deadline.
// Returns the descriptor, or -1 with errno-like `err` (ETIMEDOUT on time-out).
int connect_one(const addrinfo* ai, Socket::Clock::time_point deadline, int& err) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Non-blocking only for the connect, so the wait can be bounded by poll; blocking mode is
  // restored before the descriptor is returned.
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      err = errno;
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      // An interrupted poll is retried with the time recomputed, so a signal does not extend the
      // deadline.
      rc = ::poll(&p, 1, remaining_ms(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      err = ETIMEDOUT;
      ::close(fd);
      return -1;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability alone does not mean success, since SO_ERROR holds the connect result. err takes
    // poll's errno, else the socket error, else getsockopt's errno.
    if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
      err = rc < 0 ? errno : (so_error != 0 ? so_error : errno);
      ::close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  // Disables Nagle batching so small messages go out at once; the result is not checked.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

TwsResult<Socket> Socket::connect(const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds limit) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    return TwsError::make(TwsError::Kind::Io, "cannot resolve " + host + ": " + gai_strerror(rc));
  }
  const auto deadline = Clock::now() + limit;
  // Starts as ECONNREFUSED, so an address list that yields no attempt reports Refused.
  int err = ECONNREFUSED;
  int fd = -1;
  for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connect_one(ai, deadline, err);
    // A time-out ends the loop because the shared deadline is spent; otherwise only the last
    // address's error is kept for the report.
    if (err == ETIMEDOUT) break;
  }
  freeaddrinfo(list);
  if (fd >= 0) return Socket(fd);
  if (err == ECONNREFUSED) {
    return TwsError::make(TwsError::Kind::Refused, "Connection refused (" + where + ")");
  }
  if (err == ETIMEDOUT) {
    return TwsError::make(
        TwsError::Kind::TimedOut,
        "timed out after " + std::to_string(limit.count()) + " ms connecting to " + where);
  }
  return TwsError::make(TwsError::Kind::Io,
                        "cannot connect to " + where + ": " + std::strerror(err));
}

TwsResult<std::size_t> Socket::read_some(char* buffer, std::size_t size,
                                         std::optional<Clock::time_point> deadline) {
  for (;;) {
    // Without a deadline, recv blocks. With one, poll waits for readability first, and running out
    // of time returns TimedOut without reading.
    if (deadline) {
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, remaining_ms(*deadline));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return io_error("read", errno);
      }
      if (rc == 0) return TwsError::make(TwsError::Kind::TimedOut, "timed out");
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    // A 0 is passed through and means the peer closed.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return io_error("read", errno);
  }
}

TwsStatus Socket::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE, reported as ConnectionReset, instead of
    // SIGPIPE; after a partial send, the loop continues with the unsent rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void Socket::shutdown() {
  // Leaves fd_ open; only the destructor or move assignment closes it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace lodestar::tws
