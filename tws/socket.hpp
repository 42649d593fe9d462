// The thin socket layer under the client: a TCP connection with a connect
// time limit, reads with an optional deadline, whole writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/tws/error.hpp"

namespace lodestar::tws {

class Socket {
 public:
  using Clock = std::chrono::steady_clock;

  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Errors: Refused "Connection refused (host:port)", TimedOut, Io.
  static TwsResult<Socket> connect(const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds limit);

  // At least one byte, 0 when the peer closed, TimedOut when the deadline
  // passed first, Io/ConnectionReset on failure.
  TwsResult<std::size_t> read_some(char* buffer, std::size_t size,
                                   std::optional<Clock::time_point> deadline);
  TwsStatus write_all(std::string_view bytes);
  // Wakes a blocked reader (it then sees the end of the stream); the
  // descriptor stays open until destruction.
  void shutdown();

 private:
  int fd_ = -1;
};

}  // namespace lodestar::tws
