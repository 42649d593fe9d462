// The contract cache: one look-up per symbol, answers kept, failures given
// once, and a poll that never waits for a look-up still running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lodestar/ibkr/contract_cache.hpp"

namespace lodestar::ibkr {
namespace {

using namespace std::chrono_literals;

// Look-ups that answer only when the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  bool fail = false;

  ContractCache::Lookup lookup() {
    return [this](const std::string& symbol) -> Result<ContractCache::Records> {
      ++calls;
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return open; });
      if (fail) return Error::config("timed out waiting for the contract details");
      ContractDetailsRecord r;
      r.contract_id = symbol == "AAPL" ? 265598 : 1;
      r.symbol = symbol;
      return ContractCache::Records{r};
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

std::optional<Result<ContractCache::Records>> poll_until_answer(ContractCache& cache,
                                                                const std::string& symbol) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto a = cache.poll(symbol)) return a;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(IbkrContractCache, PollNeverWaitsAndOneLookUpServesEveryCaller) {
  Gate gate;
  ContractCache cache(gate.lookup());
  EXPECT_TRUE(cache.would_start("AAPL"));
  EXPECT_FALSE(cache.poll("AAPL"));  // started, not waited for
  EXPECT_FALSE(cache.would_start("AAPL"));
  EXPECT_FALSE(cache.poll("AAPL"));
  EXPECT_FALSE(cache.poll("MSFT", ContractCache::Start::NotNow));
  // A waiting caller joins the look-up running.
  std::optional<Result<ContractCache::Records>> got;
  std::thread waiter([&] { got = cache.get("AAPL"); });
  gate.release();
  waiter.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got)[0].contract_id, 265598);
  auto polled = poll_until_answer(cache, "AAPL");
  ASSERT_TRUE(polled && *polled);
  EXPECT_EQ(cache.get("AAPL")->at(0).contract_id, 265598);
  EXPECT_EQ(gate.calls.load(), 1);
}

TEST(IbkrContractCache, AFailureIsGivenOnceThenLookedUpAgain) {
  Gate gate;
  gate.fail = true;
  gate.release();
  ContractCache cache(gate.lookup());
  EXPECT_FALSE(cache.poll("AAPL"));
  auto failed = poll_until_answer(cache, "AAPL");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
  EXPECT_TRUE(cache.would_start("AAPL"));
  EXPECT_FALSE(cache.get("AAPL"));  // not kept: asked again
  EXPECT_EQ(gate.calls.load(), 2);
}

}  // namespace
}  // namespace lodestar::ibkr
