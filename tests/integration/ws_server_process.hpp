// Test fixture: runs tests/integration/ws_echo_server.py (aiohttp) as a child
// on 127.0.0.1, reads "CA <path>" / "READY <port>", stops it by pid
// (through ServerProcess).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace lodestar::testing {

// Owns one echo-server child and a private temporary directory holding its record file and, with
// TLS, its certificates. Copying is deleted so the process and directory are released exactly
// once.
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
    try {
      // The callback sees each output line while start runs. A "CA " line stores the CA path, and
      // that alone switches url and http_base to the TLS schemes.
      process_.start(args, [this](const std::string& line) {
        if (line.rfind("CA ", 0) == 0) ca_file_ = line.substr(3);
      });
    } catch (...) {
      // Stops any started child and removes the directory before rethrowing, because the
      // destructor does not run when a constructor throws.
      stop();
      throw;
    }
    port_ = process_.port();
  }
  ~WsServerProcess() { stop(); }
  WsServerProcess(const WsServerProcess&) = delete;
  WsServerProcess& operator=(const WsServerProcess&) = delete;

  int port() const { return port_; }
  // One JSON line per connector upgrade: {"path_qs": ..., "headers": [[n, v], ...]}.
  std::string record_file() const { return (dir_ / "upgrades.jsonl").string(); }
  const std::string& ca_file() const { return ca_file_; }
  std::string http_base(const std::string& path) const {
    // The scheme follows whether a CA path was reported, not the tls flag passed to the
    // constructor.
    return std::string(ca_file_.empty() ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(ca_file_.empty() ? "ws" : "wss") + "://" + host + ":" +
           std::to_string(port_) + path;
  }

 private:
  void stop() {
    process_.stop();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }

  ServerProcess process_;
  int port_ = 0;
  std::string ca_file_;
  std::filesystem::path dir_;
};

}  // namespace lodestar::testing
