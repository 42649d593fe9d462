/*
 * Caches per-symbol results of a contract look-up function, with at most one look-up running per
 * symbol. poll starts the look-up on a worker thread, and the caller asks again later for the
 * answer. get runs the look-up on the caller's thread, or waits for one already running. All
 * shared state sits behind one mutex and a condition variable. Workers hold the shared block too,
 * so it outlives the cache object.
 */
#include "lodestar/ibkr/contract_cache.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

namespace lodestar::ibkr {

struct ContractCache::Shared {
  struct Entry {
    bool running = false;
    std::optional<Result<Records>> answer;
  };
  explicit Shared(Lookup l) : lookup(std::move(l)) {}
  const Lookup lookup;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Entry> entries;
};

ContractCache::ContractCache(Lookup lookup)
    : shared_(std::make_shared<Shared>(std::move(lookup))) {}

ContractCache::~ContractCache() {
  // The destructor blocks until every worker's look-up has returned.
  for (Worker& w : workers_) w.thread.join();
}

void ContractCache::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    bool done = false;
    {
      std::lock_guard lock(shared_->mutex);
      // The worker writes done under the mutex, so it is read under the mutex too.
      done = *it->done;
    }
    if (!done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

bool ContractCache::would_start(const std::string& symbol) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->entries.find(symbol);
  return it == shared_->entries.end() || (!it->second.running && !it->second.answer);
}

std::optional<Result<ContractCache::Records>> ContractCache::poll(const std::string& symbol,
                                                                  Start start) {
  reap_finished();
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard lock(shared_->mutex);
    Shared::Entry& entry = shared_->entries[symbol];
    if (entry.answer) {
      auto answer = *entry.answer;
      // A failed answer is handed out once and then forgotten, so a later poll with Start::Now
      // tries again. Successful answers stay cached.
      if (!answer) shared_->entries.erase(symbol);
      return answer;
    }
    if (entry.running || start == Start::NotNow) return std::nullopt;
    entry.running = true;
  }
  try {
    workers_.push_back(Worker{std::thread([shared = shared_, symbol, done] {
                                auto answer = shared->lookup(symbol);
                                std::lock_guard lock(shared->mutex);
                                Shared::Entry& entry = shared->entries[symbol];
                                entry.running = false;
                                entry.answer = std::move(answer);
                                *done = true;
                                shared->changed.notify_all();
                              }),
                              done});
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return std::nullopt;
}

Result<ContractCache::Records> ContractCache::get(const std::string& symbol) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->entries[symbol].running) {
    // One look-up per symbol: wait for the one running and take its answer.
    shared_->changed.wait(lock, [&] { return !shared_->entries[symbol].running; });
    if (auto& answer = shared_->entries[symbol].answer) return *answer;
  }
  // A cached error is not returned here, so get retries a failed look-up. Only successful answers
  // are stored below.
  if (auto& answer = shared_->entries[symbol].answer; answer && *answer) return *answer;
  shared_->entries[symbol].running = true;
  lock.unlock();
  auto answer = shared_->lookup(symbol);
  lock.lock();
  Shared::Entry& entry = shared_->entries[symbol];
  entry.running = false;
  if (answer) entry.answer = answer;
  shared_->changed.notify_all();
  return answer;
}

}  // namespace lodestar::ibkr
