// Test fixture: runs tests/integration/ws_echo_server.py (aiohttp) as a child
// on 127.0.0.1, reads "CA <path>" / "READY <port>", stops it by pid.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace lodestar::testing {

class WsServerProcess {
 public:
  explicit WsServerProcess(bool tls) {
    char tmpl[] = "/tmp/ws-echo-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::vector<std::string> args = {
        LODESTAR_PYTHON, std::string(LODESTAR_TESTS_DIR) + "/integration/ws_echo_server.py"};
    args.insert(args.end(), {"--record", record_file()});
    if (tls) {
      args.insert(args.end(), {"--tls", "--cert-dir", (dir_ / "certs").string()});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start ws_echo_server.py");
    }
    out_ = fdopen(fds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind("CA ", 0) == 0) ca_file_ = text.substr(3);
      if (text.rfind("READY ", 0) == 0) {
        port_ = std::stoi(text.substr(6));
        return;
      }
    }
    stop();
    throw std::runtime_error("ws_echo_server.py exited before READY");
  }
  ~WsServerProcess() { stop(); }
  WsServerProcess(const WsServerProcess&) = delete;
  WsServerProcess& operator=(const WsServerProcess&) = delete;

  int port() const { return port_; }
  // One JSON line per connector upgrade: {"path_qs": ..., "headers": [[n, v], ...]}.
  std::string record_file() const { return (dir_ / "upgrades.jsonl").string(); }
  const std::string& ca_file() const { return ca_file_; }
  std::string http_base(const std::string& path) const {
    return std::string(ca_file_.empty() ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(ca_file_.empty() ? "ws" : "wss") + "://" + host + ":" +
           std::to_string(port_) + path;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ != nullptr) {
      std::fclose(out_);
      out_ = nullptr;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string ca_file_;
  std::filesystem::path dir_;
};

}  // namespace lodestar::testing
