// A scripted TWS API session for the IBKR adapter tests. The script (shared
// with the test) holds the answers and records the requests; the P&L stream
// and the order-update stream are fed by the test while threads read them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lodestar/ibkr/gateway.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr::testing {

// Items pushed by the test; reads block (or not) until one is there or the
// queue is closed.
template <class T>
class FeedQueue {
 public:
  // The notify comes after the lock is released, so woken readers can take the lock at once.
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  // Closing wakes every blocked pop; items already queued are still handed out before pop returns
  // empty.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Blocks until an item arrives or the queue closes, and returns empty only when it is closed and
  // drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take();
  }
  // Returns at once: empty whenever nothing is queued, closed or not.
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Each answer field is returned as is by the matching FakeGateway call, and a set failure string
// makes that call fail with a config error instead. The defaults give one paper account and lists
// holding only their end marker.
struct Script {
  int server_version = 176;
  Result<std::vector<std::string>> accounts = std::vector<std::string>{"DU1234567"};
  std::optional<std::string> summary_failure, positions_failure, orders_failure;
  std::optional<std::string> order_updates_failure, pnl_failure;
  std::vector<SummaryItem> summary{SummaryEnd{}};
  std::vector<PositionItem> positions{PositionsEnd{}};
  std::vector<OpenOrderItem> open_orders{OpenOrdersEnd{}};
  std::optional<std::string> place_failure, cancel_failure;
  std::vector<CancelReply> cancel_replies;
  Result<std::vector<ContractDescription>> symbols = std::vector<ContractDescription>{};
  Result<std::vector<ContractDetailsRecord>> details = std::vector<ContractDetailsRecord>{};
  // Answers to executions requests, in turn; none left: the request fails.
  std::deque<std::vector<ExecutionItem>> executions;

  // order_updates is read with try_pop and pnl with a blocking pop, so a P&L reader waits for the
  // test's pushes or for the gateway's close.
  FeedQueue<OrderUpdate> order_updates;
  FeedQueue<PnlUpdate> pnl;

  // What the adapter did, in order.
  std::mutex log_mutex;
  // Every fake call appends one line here under log_mutex, so tests can assert the adapter's calls
  // and their order.
  std::vector<std::string> requests;
  int summary_cancels = 0, positions_cancels = 0;
  std::vector<std::pair<std::int32_t, OrderTicket>> placed;
  std::vector<StockContract> contracts;
  // Order ids start at 41 and rise by one for each next_order_id call.
  std::int32_t next_id = 41;
  // Set by the gateway's destructor, so a test can see that the session was let go.
  bool released = false;

  void record(std::string what) {
    std::lock_guard lock(log_mutex);
    requests.push_back(std::move(what));
  }
  // Returns a copy, so callers read it without holding the lock.
  std::vector<std::string> recorded() {
    std::lock_guard lock(log_mutex);
    return requests;
  }
  // count works on the copy, so it never holds log_mutex while comparing.
  int count(const std::string& what) {
    int n = 0;
    for (const auto& r : recorded()) n += r == what;
    return n;
  }
};

// Hands out a fixed list in order and then empty; cancel only runs the hook and leaves unread
// items in place.
template <class T>
class ListSubscription : public Subscription<T> {
 public:
  ListSubscription(std::vector<T> items, std::function<void()> on_cancel = {})
      : items_(items.begin(), items.end()), on_cancel_(std::move(on_cancel)) {}
  std::optional<T> next() override {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void cancel() override {
    if (on_cancel_) on_cancel_();
  }

 private:
  std::deque<T> items_;
  std::function<void()> on_cancel_;
};

// next blocks on the script's P&L queue until the test pushes or a gateway's destructor closes it.
class FeedSubscription : public Subscription<PnlUpdate> {
 public:
  explicit FeedSubscription(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::optional<PnlUpdate> next() override { return s_->pnl.pop(); }

 private:
  std::shared_ptr<Script> s_;
};

class FeedUpdates : public OrderUpdateStream {
 public:
  explicit FeedUpdates(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::optional<OrderUpdate> try_next() override { return s_->order_updates.try_pop(); }

 private:
  std::shared_ptr<Script> s_;
};

// Every FakeGateway on one script writes the same log, and the shared pointer keeps the script
// alive past each gateway.
class FakeGateway : public Gateway {
 public:
  explicit FakeGateway(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // The session closes with its last holder: the P&L stream ends.
  ~FakeGateway() override {
    {
      std::lock_guard lock(s_->log_mutex);
      s_->released = true;
    }
    // Closing the P&L queue ends any blocked next with empty.
    s_->pnl.close();
  }

  int server_version() const override { return s_->server_version; }
  Result<std::vector<std::string>> managed_accounts() override {
    s_->record("managed_accounts");
    return s_->accounts;
  }
  Result<SubscriptionPtr<SummaryItem>> account_summary(const std::string& group,
                                                       const std::string& tags) override {
    s_->record("account_summary " + group + " " + tags);
    if (s_->summary_failure) return Error::config(*s_->summary_failure);
    // Each subscription gets its own copy of the scripted list, so repeated requests replay the
    // same items; a cancel bumps summary_cancels.
    return SubscriptionPtr<SummaryItem>(
        std::make_unique<ListSubscription<SummaryItem>>(s_->summary, [s = s_] {
          std::lock_guard lock(s->log_mutex);
          ++s->summary_cancels;
        }));
  }
  Result<SubscriptionPtr<PositionItem>> positions() override {
    s_->record("positions");
    if (s_->positions_failure) return Error::config(*s_->positions_failure);
    return SubscriptionPtr<PositionItem>(
        std::make_unique<ListSubscription<PositionItem>>(s_->positions, [s = s_] {
          std::lock_guard lock(s->log_mutex);
          ++s->positions_cancels;
        }));
  }
  Result<SubscriptionPtr<OpenOrderItem>> all_open_orders() override {
    s_->record("all_open_orders");
    if (s_->orders_failure) return Error::config(*s_->orders_failure);
    return SubscriptionPtr<OpenOrderItem>(
        std::make_unique<ListSubscription<OpenOrderItem>>(s_->open_orders));
  }
  Result<std::unique_ptr<OrderUpdateStream>> order_updates() override {
    s_->record("order_updates");
    if (s_->order_updates_failure) return Error::config(*s_->order_updates_failure);
    return std::unique_ptr<OrderUpdateStream>(std::make_unique<FeedUpdates>(s_));
  }
  Result<SubscriptionPtr<PnlUpdate>> account_pnl(const std::string& account,
                                                 const std::string& model_code) override {
    s_->record("account_pnl " + account + " [" + model_code + "]");
    if (s_->pnl_failure) return Error::config(*s_->pnl_failure);
    return SubscriptionPtr<PnlUpdate>(std::make_unique<FeedSubscription>(s_));
  }
  std::int32_t next_order_id() override {
    std::lock_guard lock(s_->log_mutex);
    return s_->next_id++;
  }
  Status place_order(std::int32_t order_id, const StockContract& contract,
                     const OrderTicket& ticket) override {
    // The request is logged even when it fails, and only successful sends are kept in placed and
    // contracts.
    s_->record("place_order");
    if (s_->place_failure) return Error::config(*s_->place_failure);
    std::lock_guard lock(s_->log_mutex);
    s_->placed.emplace_back(order_id, ticket);
    s_->contracts.push_back(contract);
    return {};
  }
  Result<SubscriptionPtr<CancelReply>> cancel_order(std::int32_t order_id) override {
    s_->record("cancel_order " + std::to_string(order_id));
    if (s_->cancel_failure) return Error::config(*s_->cancel_failure);
    return SubscriptionPtr<CancelReply>(
        std::make_unique<ListSubscription<CancelReply>>(s_->cancel_replies));
  }
  Result<SubscriptionPtr<ExecutionItem>> executions(const std::string& since) override {
    // A 17-character since ending at midnight is logged as today, so tests need not know the date;
    // any other value is logged verbatim.
    s_->record(since.size() == 17 && since.ends_with(" 00:00:00") ? "executions today"
                                                                  : "executions " + since);
    std::vector<ExecutionItem> answer;
    {
      std::lock_guard lock(s_->log_mutex);
      // An empty queue fails the request after it is logged, and each success uses up one scripted
      // answer.
      if (s_->executions.empty()) return Error::config("no executions scripted");
      answer = std::move(s_->executions.front());
      s_->executions.pop_front();
    }
    return SubscriptionPtr<ExecutionItem>(
        std::make_unique<ListSubscription<ExecutionItem>>(std::move(answer)));
  }
  Result<std::vector<ContractDescription>> matching_symbols(const std::string& pattern) override {
    s_->record("matching_symbols " + pattern);
    return s_->symbols;
  }
  Result<std::vector<ContractDetailsRecord>> contract_details(
      const StockContract& contract) override {
    s_->record("contract_details " + contract.symbol + " " + contract.security_type + " " +
               contract.exchange + " " + contract.currency);
    return s_->details;
  }

 private:
  std::shared_ptr<Script> s_;
};

// Collects diagnostic lines from any thread (detached ones included, hence
// shared); waits for one to appear.
class Lines : public std::enable_shared_from_this<Lines> {
 public:
  // The sink holds a shared pointer to the collector, so lines from threads that outlive the
  // test's own pointer still have somewhere to go.
  DiagnosticSink sink() {
    return [self = shared_from_this()](std::string_view line) {
      {
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(line);
      }
      self->cv_.notify_all();
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (const auto& l : all()) n += l == line;
    return n;
  }
  // Lines collected before the call count too, since the predicate is checked before waiting;
  // false if the limit passes without the line.
  bool wait_for(const std::string& line, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace lodestar::ibkr::testing
