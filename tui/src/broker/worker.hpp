// The one thread that calls the broker. Calls are queued by the UI thread and
// run in order; each call's answer comes back as a value under the id it was
// queued with, so the UI thread routes it and never waits on the network. A
// call that throws answers too, as a failure, so whoever waits for it hears
// back. Tasks without a handle (connecting a new session) return a reply the
// UI thread runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <variant>

#include "lodestar/core/broker.hpp"

namespace lodestar::tui {

// What a broker call gives back: nothing, a text (an order's answer) or an
// instrument.
using JobValue = std::variant<std::monostate, std::string, Instrument>;
// Runs on the worker thread with the handle it was queued for.
using Call = std::function<Result<JobValue>(BrokerHandle&)>;
// One call's answer, under the id it was queued with.
struct Answer {
  std::uint64_t id = 0;
  Result<JobValue> result;
};

// Runs on the UI thread.
using Reply = std::function<void()>;
// Runs on the worker thread without a handle (connecting a new session).
using Task = std::function<Reply()>;
// Runs on the worker thread when a job or task threw (`what` says what it
// threw): the reply to give in its place.
using Failed = std::function<Reply(const std::string& what)>;

class Worker {
 public:
  Worker();
  // Finishes the job under way, drops the rest, joins the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void submit(Task task, Failed failed = {});
  // Queues `call` for `handle` (kept alive until the call has run); its
  // answer, a throw included, comes back under `id`.
  void submit(SharedBrokerHandle handle, std::uint64_t id, Call call);

  // Moves the answers ready now into `out` (in the order the calls ran).
  void take_answers(std::vector<Answer>& out);

  // Moves the replies ready now into `out` (in the order the jobs ran).
  void take_replies(std::vector<Reply>& out);
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  struct Item {
    SharedBrokerHandle handle;
    Task task;
    Failed failed;
    Call call;
    std::uint64_t id = 0;
  };
  void run();
  static Reply run_item(const Item& item);
  static Answer run_call(const Item& item);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::vector<Reply> replies_;
  std::vector<Answer> answers_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lodestar::tui
