#include "terminal/log_sink.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lodestar::tui {

namespace {

Error io_error(const std::string& what) {
  return Error::io(what + ": " + std::strerror(errno));
}

}  // namespace

Result<std::unique_ptr<LogSink>> LogSink::redirect(const std::optional<std::string>& file,
                                                   std::size_t capacity, std::size_t max_line) {
  std::unique_ptr<LogSink> sink(new LogSink());
  sink->max_line_ = max_line == 0 ? 1 : max_line;
  sink->pending_ = Ring<std::string>(capacity);

  int target = -1;
  if (file && !file->empty()) {
    target = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (target < 0) return io_error("Cannot open debug_log " + *file);
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return io_error("Cannot create the log pipe");
    sink->pipe_read_ = fds[0];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    target = fds[1];
  }

  sink->saved_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (sink->saved_fd_ < 0 || ::dup2(target, STDERR_FILENO) < 0) {
    Error error = io_error("Cannot redirect standard error");
    ::close(target);
    if (sink->saved_fd_ >= 0) ::close(sink->saved_fd_);
    sink->saved_fd_ = -1;
    if (sink->pipe_read_ >= 0) ::close(sink->pipe_read_);
    sink->pipe_read_ = -1;
    return error;
  }
  ::close(target);  // fd 2 is now the only writer
  if (sink->pipe_read_ >= 0) sink->reader_ = std::thread([s = sink.get()] { s->read_loop(); });
  return sink;
}

LogSink::~LogSink() {
  restore();
}

void LogSink::restore() {
  if (restored_) return;
  restored_ = true;
  if (saved_fd_ >= 0) {
    // Closes our end of the pipe (fd 2 was its last writer): the reader sees
    // end of file once every line written before is read.
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    saved_fd_ = -1;
  }
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
  if (pipe_read_ >= 0) ::close(pipe_read_);
  pipe_read_ = -1;
}

void LogSink::read_loop() {
  // Polls with a short time-out rather than waiting for end of file: a child
  // process that inherited fd 2 would keep the pipe open after restore().
  std::string partial;
  char buffer[4096];
  for (;;) {
    pollfd p{pipe_read_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    bool at_end = false;
    if (ready > 0) {
      const ssize_t n = ::read(pipe_read_, buffer, sizeof buffer);
      if (n == 0) at_end = true;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
          keep(std::move(partial));
          partial.clear();
        } else if (partial.size() < max_line_) {
          partial += c;
        }
      }
      if (n > 0) continue;  // more may be waiting
    }
    if (at_end || stop_.load()) break;
  }
  if (!partial.empty()) keep(std::move(partial));
}

void LogSink::keep(std::string line) {
  {
    std::lock_guard lock(mutex_);
    pending_.push(std::move(line));
  }
  generation_.fetch_add(1);
}

void LogSink::take_new_lines(std::vector<std::string>& out) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < pending_.size(); ++i) out.push_back(pending_.oldest(i));
  pending_.clear();
}

}  // namespace lodestar::tui
