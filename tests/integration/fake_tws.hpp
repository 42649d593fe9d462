// Test fixture: runs tests/fake_tws/fake_tws.py (a fake TWS / IB Gateway) as
// a child process on 127.0.0.1 and reads back the messages it received. The
// scenario format is documented at the top of fake_tws.py.
//
//   auto fake = FakeTws::start(R"({"accounts": ["DU1"], "positions": [...]})");
//   auto client = lodestar::tws::TwsClient::connect("127.0.0.1", fake->port(), 2001);
//   ...
//   auto sent = fake->wait_for_message("3");  // the PLACE_ORDER fields, once received
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_process.hpp"

namespace lodestar::testing {

class FakeTws {
 public:
  using Fields = std::vector<std::string>;

  // An empty scenario serves the demo data. Throws when the server does not
  // come up (test setup only).
  static std::unique_ptr<FakeTws> start(const std::string& scenario_json = "") {
    std::unique_ptr<FakeTws> fake(new FakeTws());
    std::vector<std::string> args = {LODESTAR_PYTHON,
                                     std::string(LODESTAR_TESTS_DIR) + "/fake_tws/fake_tws.py",
                                     "--record", fake->record_path()};
    if (!scenario_json.empty()) {
      std::ofstream(fake->dir_ / "scenario.json") << scenario_json;
      args.push_back("--scenario");
      args.push_back((fake->dir_ / "scenario.json").string());
    }
    fake->process_.start(args);
    return fake;
  }

  int port() const { return process_.port(); }
  std::string record_path() const { return (dir_ / "received.jsonl").string(); }

  // Everything received so far: {"conn": n, "hello": "v100..176"} or
  // {"conn": n, "fields": [...]}, in arrival order.
  std::vector<nlohmann::json> received() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

  // The field lists of every message received (all connections).
  std::vector<Fields> messages() const {
    std::vector<Fields> out;
    for (const auto& r : received()) {
      if (r.contains("fields")) out.push_back(r.at("fields").get<Fields>());
    }
    return out;
  }

  // Waits until the `nth` (from 0) message whose id is `message_id` has been
  // received, up to `limit`; nullopt when it did not come.
  std::optional<Fields> wait_for_message(
      const std::string& message_id, std::size_t nth = 0,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t seen = 0;
      for (auto& m : messages()) {
        if (!m.empty() && m[0] == message_id && seen++ == nth) return m;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  FakeTws() : dir_("fake-tws") {}

  TempDir dir_;
  ServerProcess process_;  // declared last: stopped before the directory goes
};

}  // namespace lodestar::testing
