// Test fixture: runs tests/fake_platform/fake_platform.py as a child process
// on 127.0.0.1 (port chosen by the system, read back from "READY <port>"),
// optionally over TLS with a generated test CA, and reads back the HTTP
// requests and WebSocket messages it recorded. Start one per test suite
// (SetUpTestSuite) and script each test through set_scenario / push; the
// destructor stops it by pid. The scenario format is documented at the top
// of fake_platform.py.
//
//   FakePlatform::Options options;
//   options.tls = true;
//   auto fake = FakePlatform::start(options);
//   setenv("SSL_CERT_FILE", fake->ca_file().c_str(), 1);
//   ... fake->base_url() ...
//   auto mark = fake->request_count();
//   ... requests ...
//   auto seen = fake->requests_since(mark);  // JSON objects, one per request
//   fake->set_scenario(R"({"connections": [{"steps": [{"handshake": {}},
//                            {"close": {"code": 1000, "reason": "bye"}}]}]})");
//   auto frames = fake->ws_events();         // {"conn", "dir", "kind", "data", ...}
#pragma once

#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server_process.hpp"

namespace lodestar::testing {

class FakePlatform {
 public:
  struct Options {
    bool tls = false;
    std::string scenario_json;            // initial scenario; empty means the demo
    std::vector<std::string> extra_args;  // more command-line arguments
  };

  // Throws std::runtime_error when the server does not come up (test setup only).
  static std::unique_ptr<FakePlatform> start() { return start(Options()); }
  static std::unique_ptr<FakePlatform> start(const Options& options) {
    std::unique_ptr<FakePlatform> fake(new FakePlatform());
    fake->launch(options);
    return fake;
  }

  ~FakePlatform() { stop(); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string base_url() const {
    return std::string(ca_file_.empty() ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  std::string ws_url() const {
    return std::string(ca_file_.empty() ? "ws" : "wss") + "://127.0.0.1:" + std::to_string(port_);
  }
  const std::filesystem::path& dir() const { return dir_; }

  std::vector<nlohmann::json> requests() const { return requests_since(0); }
  std::size_t request_count() const { return requests().size(); }
  std::vector<nlohmann::json> requests_since(std::size_t mark) const {
    return read_lines(dir_ / "requests.jsonl", mark);
  }

  // WebSocket traffic as the server saw it, one JSON object per event:
  // {"conn": n, "dir": "rx"|"tx", "kind": "open"|"text"|"binary"|"ping"|"pong"|"close"|..., ...}
  std::vector<nlohmann::json> ws_events() const { return ws_events_since(0); }
  std::size_t ws_event_count() const { return ws_events().size(); }
  std::vector<nlohmann::json> ws_events_since(std::size_t mark) const {
    return read_lines(dir_ / "ws.jsonl", mark);
  }

  // Replaces the scenario (and resets the connection count, current account,
  // settings and locates). Throws on failure (test setup only).
  void set_scenario(const std::string& scenario_json) const {
    control("POST", "/__fake/scenario", scenario_json);
  }
  // Runs steps on every open WebSocket now: R"({"steps": [...]})".
  void push(const std::string& steps_json) const { control("POST", "/__fake/push", steps_json); }
  nlohmann::json state() const {
    return nlohmann::json::parse(control("GET", "/__fake/state", ""));
  }

  // The names of a recorded request's raw header list, in arrival order.
  static std::vector<std::string> header_names(const nlohmann::json& request) {
    std::vector<std::string> names;
    for (const auto& h : request.at("headers")) names.push_back(h.at(0).get<std::string>());
    return names;
  }
  // Every value of the named header (exact case), in arrival order.
  static std::vector<std::string> header_values(const nlohmann::json& request,
                                                const std::string& name) {
    std::vector<std::string> values;
    for (const auto& h : request.at("headers")) {
      if (h.at(0).get<std::string>() == name) values.push_back(h.at(1).get<std::string>());
    }
    return values;
  }

  void stop() {
    process_.stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

 private:
  FakePlatform() = default;

  void launch(const Options& options) {
    char tmpl[] = "/tmp/fake-platform-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    std::vector<std::string> args = {
        LODESTAR_PYTHON, std::string(LODESTAR_TESTS_DIR) + "/fake_platform/fake_platform.py",
        "--record", (dir_ / "requests.jsonl").string()};
    args.push_back("--ws-record");
    args.push_back((dir_ / "ws.jsonl").string());
    if (!options.scenario_json.empty()) {
      std::ofstream(dir_ / "scenario.json") << options.scenario_json;
      args.push_back("--scenario");
      args.push_back((dir_ / "scenario.json").string());
    }
    if (options.tls) {
      args.push_back("--tls");
      args.push_back("--cert-dir");
      args.push_back((dir_ / "certs").string());
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    try {
      process_.start(args, [this](const std::string& line) {
        if (line.rfind("CA ", 0) == 0) ca_file_ = line.substr(3);
      });
    } catch (...) {
      stop();
      throw;
    }
    port_ = process_.port();
  }

  static std::vector<nlohmann::json> read_lines(const std::filesystem::path& file,
                                                std::size_t mark) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i) {
      if (i >= mark && !line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

  static size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  // Control requests go through plain libcurl, not the code under test.
  std::string control(const char* method, const std::string& path, const std::string& body) const {
    CURL* h = curl_easy_init();
    if (h == nullptr) throw std::runtime_error("curl_easy_init failed");
    std::string answer;
    const std::string url = base_url() + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FakePlatform::collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    if (std::string(method) == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK || status != 200) {
      throw std::runtime_error("fake platform control " + path + " failed: " + answer);
    }
    return answer;
  }

  ServerProcess process_;
  int port_ = 0;
  std::string ca_file_;
  std::filesystem::path dir_;
};

}  // namespace lodestar::testing
