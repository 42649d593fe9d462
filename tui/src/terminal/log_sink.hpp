// Where standard error goes while the screen is up. Every writer of fd 2 (the
// core's diagnostics and wire log, the adapters' progress lines, libraries) is
// caught by redirecting the descriptor itself, so nothing reaches the terminal:
//   - with `[tui] debug_log`: fd 2 appends to that file (created owner-only);
//   - otherwise: fd 2 is a pipe whose reader keeps the last lines in memory
//     for the log pane.
// restore() (and the destructor) put the original standard error back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lodestar/core/error.hpp"
#include "view/ring.hpp"

namespace lodestar::tui {

class LogSink {
 public:
  // Redirects fd 2. `file`: the debug_log path, or absent for the in-memory
  // log of `capacity` lines (each cut to `max_line` bytes).
  static Result<std::unique_ptr<LogSink>> redirect(const std::optional<std::string>& file,
                                                   std::size_t capacity = 1000,
                                                   std::size_t max_line = 2000);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Puts the original standard error back and ends the reader. Idempotent.
  void restore();

  // The descriptor of the original standard error (for a crash handler).
  int saved_stderr() const { return saved_fd_; }
  // Whether the lines are kept in memory (no debug_log).
  bool in_memory() const { return pipe_read_ >= 0; }

  // Grows each time a line is kept; lets the UI redraw the log pane only on change.
  std::uint64_t generation() const { return generation_.load(); }
  // Moves the lines kept since the last call into `out` (oldest first).
  void take_new_lines(std::vector<std::string>& out);

 private:
  LogSink() = default;
  void read_loop();
  void keep(std::string line);

  int saved_fd_ = -1;
  int pipe_read_ = -1;
  std::size_t max_line_ = 2000;
  std::thread reader_;
  std::mutex mutex_;
  Ring<std::string> pending_{1000};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stop_{false};
  bool restored_ = false;
};

}  // namespace lodestar::tui
