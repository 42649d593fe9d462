/*
 * Runs queued broker calls and handle-less tasks one at a time on a single background thread. Each
 * submit pushes an Item under the mutex and wakes the thread. run pops it, runs it outside the
 * lock, then files its Answer or Reply under the lock, where take_answers and take_replies drain
 * them. An item holding a call is a broker call; any other item is a task. The destructor sets
 * stopping_ and clears the queue, so only the item already running finishes before the join.
 */
#include "broker/worker.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace lodestar::tui {

// thread_ is declared last, so the thread starts only after the mutex, queue and flags it reads
// are constructed.
Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void Worker::submit(Task task, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{nullptr, std::move(task), std::move(failed), {}, 0});
  }
  wake_.notify_one();
}

void Worker::submit(SharedBrokerHandle handle, std::uint64_t id, Call call) {
  {
    std::lock_guard lock(mutex_);
    Item item{std::move(handle), {}, {}, std::move(call), id};
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void Worker::take_answers(std::vector<Answer>& out) {
  std::lock_guard lock(mutex_);
  for (auto& answer : answers_) out.push_back(std::move(answer));
  answers_.clear();
}

void Worker::take_replies(std::vector<Reply>& out) {
  std::lock_guard lock(mutex_);
  for (auto& reply : replies_) out.push_back(std::move(reply));
  replies_.clear();
}

std::size_t Worker::pending() const {
  std::lock_guard lock(mutex_);
  // running_ counts the item popped but not yet filed, so pending stays nonzero from submit until
  // its answer or reply can be taken.
  return queue_.size() + running_;
}

Reply Worker::run_item(const Item& item) {
  std::string what;
  try {
    return item.task ? item.task() : nullptr;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // A task that threw yields no reply when no Failed was given, and none when Failed throws too.
  if (!item.failed) return nullptr;
  try {
    return item.failed(what);
  } catch (...) {
    return nullptr;
  }
}

Answer Worker::run_call(const Item& item) {
  std::string what;
  try {
    if (!item.handle) return Answer{item.id, Error::io("no session, not sent")};
    return Answer{item.id, item.call(*item.handle)};
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  return Answer{item.id, Error::io("the broker call threw: " + what)};
}

void Worker::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping wins over queued work; the destructor has already emptied the queue.
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      running_ = 1;
    }
    // The adapters return errors as values; an exception escaping one (a
    // bad_alloc, a library's throw) must not end the program with the
    // terminal in raw mode, nor leave its caller waiting for an answer.
    std::optional<Answer> answer;
    Reply reply;
    if (item.call) {
      answer = run_call(item);
    } else {
      reply = run_item(item);
    }
    item = Item{};  // release the handle on this thread, before the answer is seen
    std::lock_guard lock(mutex_);
    if (answer) answers_.push_back(std::move(*answer));
    if (reply) replies_.push_back(std::move(reply));
    running_ = 0;
  }
}

}  // namespace lodestar::tui
