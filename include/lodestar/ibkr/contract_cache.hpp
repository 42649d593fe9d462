// Contract look-ups by symbol, answered once and kept for the session. A
// caller that must not wait (the market-data thread) polls: the look-up runs
// on its own thread, so a slow or silent one delays only its own symbol.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lodestar/core/error.hpp"
#include "lodestar/ibkr/gateway.hpp"

namespace lodestar::ibkr {

class ContractCache {
 public:
  using Records = std::vector<ContractDetailsRecord>;  // empty: no such contract
  using Lookup = std::function<Result<Records>(const std::string& symbol)>;

  explicit ContractCache(Lookup lookup);
  // Waits for the look-ups still running (each ends with the session).
  ~ContractCache();
  ContractCache(const ContractCache&) = delete;
  ContractCache& operator=(const ContractCache&) = delete;

  enum class Start { Allowed, NotNow };
  // Never waits (one polling thread). The answer when there is one (a failure is given once and
  // then forgotten, so a later call looks up again); else nothing, and a
  // look-up is started when none runs for the symbol and `start` allows.
  std::optional<Result<Records>> poll(const std::string& symbol, Start start = Start::Allowed);
  // True when poll would start a look-up (nothing known, none running).
  bool would_start(const std::string& symbol) const;
  // Waits: the kept answer, else the answer of a look-up (one already
  // running for the symbol is joined, not repeated). Failures are not kept.
  Result<Records> get(const std::string& symbol);

  struct Shared;

 private:
  void reap_finished();

  std::shared_ptr<Shared> shared_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by the shared mutex
  };
  std::vector<Worker> workers_;
};

}  // namespace lodestar::ibkr
