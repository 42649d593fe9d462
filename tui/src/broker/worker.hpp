// The one thread that calls the broker. Jobs are queued by the UI thread and
// run in order; each returns a reply (a closure) that the UI thread runs when
// it drains the replies, so results come back as messages and the UI thread
// never waits on the network. A job that throws is answered by its `failed`
// reply instead, so whoever waits for it hears back.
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

#include "lodestar/core/broker.hpp"

namespace lodestar::tui {

// Runs on the UI thread.
using Reply = std::function<void()>;
// Runs on the worker thread with the handle it was queued for.
using Job = std::function<Reply(BrokerHandle&)>;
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

  // Queues `job` for `handle`, which stays alive until the job has run.
  void submit(SharedBrokerHandle handle, Job job, Failed failed = {});
  void submit(Task task, Failed failed = {});

  // Moves the replies ready now into `out` (in the order the jobs ran).
  void take_replies(std::vector<Reply>& out);
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  struct Item {
    SharedBrokerHandle handle;
    Job job;
    Task task;
    Failed failed;
  };
  void run();
  static Reply run_item(const Item& item);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::vector<Reply> replies_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lodestar::tui
