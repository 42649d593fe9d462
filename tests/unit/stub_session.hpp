// A broker session for front-end command tests: a handle whose answers each
// test sets, and a streamer that queues some events before the command's
// request and plays a script on the channel once the request was made.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lodestar/core/broker.hpp"

namespace lodestar::cli::testing {

class StubHandle : public BrokerHandle {
 public:
  // Answers; the defaults succeed with nothing.
  std::function<Result<std::vector<SymbolSuggest>>(const std::string&)> on_search = [](auto&) {
    return Result<std::vector<SymbolSuggest>>(std::vector<SymbolSuggest>{});
  };
  std::function<Result<Instrument>(const std::string&)> on_info = [](auto&) {
    return Result<Instrument>(Instrument{});
  };
  std::function<Status()> on_request = [] { return Status(); };  // history and locate requests
  std::function<Status(const std::string&)> on_switch = [](auto&) { return Status(); };
  std::function<Status(const std::string&)> on_accept = [](auto&) { return Status(); };
  std::function<Status(const std::string&)> on_decline = [](auto&) { return Status(); };

  // What the commands asked for, in order ("history 1 2", "locate GME 100 LOC-A", ...).
  std::vector<std::string> calls;
  std::atomic<bool> requested{false};

  Result<std::string> place_order(const NewOrder&) override {
    return Error::http("not used");
  }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return Error::http("not used");
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return Error::http("not used");
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override {
    calls.push_back("search " + query);
    return on_search(query);
  }
  Result<Instrument> get_instrument_info(const std::string& symbol) override {
    calls.push_back("info " + symbol);
    return on_info(symbol);
  }
  Status switch_account(const std::string& id) override {
    calls.push_back("switch " + id);
    return on_switch(id);
  }
  std::string broker_name() const override { return "stub"; }
  Status request_order_history(std::int64_t from, std::int64_t to) override {
    calls.push_back("history " + std::to_string(from) + " " + std::to_string(to));
    return requested_with(on_request());
  }
  Status request_short_locate(const std::string& symbol, std::int64_t quantity,
                              const std::string& destination) override {
    calls.push_back("locate " + symbol + " " + std::to_string(quantity) + " " + destination);
    return requested_with(on_request());
  }
  Status accept_short_locate(const std::string& id) override {
    calls.push_back("accept " + id);
    return on_accept(id);
  }
  Status decline_short_locate(const std::string& id) override {
    calls.push_back("decline " + id);
    return on_decline(id);
  }

 private:
  Status requested_with(Status s) {
    requested = true;
    return s;
  }
};

// After the handle saw its request, the producer runs `script`, then keeps
// the channel open until `release` is set (or 20 s passed) unless `close`
// is set, in which case it ends at once and the channel disconnects.
struct StreamScript {
  std::vector<BrokerEvent> queued;  // sent before start() returns: stale by the time of the request
  std::vector<BrokerEvent> after_request;
  bool close = false;
};

class ScriptedStreamer : public BrokerStreamer {
 public:
  ScriptedStreamer(StreamScript script, std::shared_ptr<StubHandle> handle,
                   std::shared_ptr<std::atomic<bool>> release)
      : script_(std::move(script)), handle_(std::move(handle)), release_(std::move(release)) {}

  Result<std::pair<EventReceiver, std::thread>> start() && override {
    auto [tx, rx] = make_channel<BrokerEvent>();
    for (auto& e : script_.queued) tx.send(std::move(e));
    std::thread producer([tx = std::move(tx), events = std::move(script_.after_request),
                          close = script_.close, handle = handle_, release = release_]() mutable {
      using namespace std::chrono;
      const auto give_up = steady_clock::now() + seconds(20);
      while (!handle->requested && steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      for (auto& e : events) tx.send(std::move(e));
      if (close) return;
      while (!*release && steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(5));
      }
    });
    return std::pair<EventReceiver, std::thread>(std::move(rx), std::move(producer));
  }

 private:
  StreamScript script_;
  std::shared_ptr<StubHandle> handle_;
  std::shared_ptr<std::atomic<bool>> release_;
};

class FailingStreamer : public BrokerStreamer {
 public:
  Result<std::pair<EventReceiver, std::thread>> start() && override {
    return Error::websocket("handshake refused");
  }
};

// One session per test; the destructor lets a held channel go.
struct StubSession {
  std::shared_ptr<StubHandle> handle = std::make_shared<StubHandle>();
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  AppState state;

  ~StubSession() { *release = true; }

  BrokerSession make(StreamScript script = {}) {
    return BrokerSession{state, handle,
                         std::make_unique<ScriptedStreamer>(std::move(script), handle, release)};
  }
  BrokerSession failing() {
    return BrokerSession{state, handle, std::make_unique<FailingStreamer>()};
  }
};

}  // namespace lodestar::cli::testing
