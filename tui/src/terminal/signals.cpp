#include "terminal/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lodestar::tui {

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Written before the handlers are installed, read only by them.
int quit_pipe[2] = {-1, -1};
termios crash_modes{};
char crash_reset[256];
std::size_t crash_reset_size = 0;
int crash_stderr = -1;

void on_quit(int sig) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (quit_pipe[1] >= 0) (void)!::write(quit_pipe[1], &byte, 1);
  errno = saved_errno;
}

void on_crash(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &crash_modes);
  if (crash_reset_size > 0) (void)!::write(STDOUT_FILENO, crash_reset, crash_reset_size);
  if (crash_stderr >= 0) ::dup2(crash_stderr, STDERR_FILENO);
  // SA_RESETHAND put the default action back: the signal ends the process
  // (with a core dump where enabled) as it would have without us.
  ::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

int install_quit_signals() {
  if (quit_pipe[0] < 0 && ::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    quit_pipe[0] = quit_pipe[1] = -1;
    return -1;
  }
  // No SA_RESTART: the loop's poll() returns at once.
  for (int sig : kQuitSignals) set_handler(sig, on_quit, 0);
  return quit_pipe[0];
}

int take_quit_signal() {
  int last = 0;
  unsigned char byte;
  while (quit_pipe[0] >= 0 && ::read(quit_pipe[0], &byte, 1) == 1) last = byte;
  return last;
}

void install_crash_restore(const termios& saved, const std::string& reset_sequence,
                           int saved_stderr) {
  crash_modes = saved;
  crash_reset_size = std::min(reset_sequence.size(), sizeof crash_reset);
  std::memcpy(crash_reset, reset_sequence.data(), crash_reset_size);
  crash_stderr = saved_stderr;
  for (int sig : kCrashSignals) set_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
}

void uninstall_signal_handlers() {
  for (int sig : kQuitSignals) set_handler(sig, SIG_DFL, 0);
  for (int sig : kCrashSignals) set_handler(sig, SIG_DFL, 0);
}

}  // namespace lodestar::tui
