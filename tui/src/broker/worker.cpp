#include "broker/worker.hpp"

#include <exception>
#include <utility>

namespace lodestar::tui {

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

void Worker::submit(SharedBrokerHandle handle, Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{std::move(handle), std::move(job), {}});
  }
  wake_.notify_one();
}

void Worker::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{nullptr, {}, std::move(task)});
  }
  wake_.notify_one();
}

void Worker::take_replies(std::vector<Reply>& out) {
  std::lock_guard lock(mutex_);
  for (auto& reply : replies_) out.push_back(std::move(reply));
  replies_.clear();
}

std::size_t Worker::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

void Worker::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      running_ = 1;
    }
    Reply reply;
    // The adapters return errors as values; an exception escaping one (a
    // bad_alloc, a library's throw) must not end the program with the
    // terminal in raw mode.
    try {
      if (item.task) {
        reply = item.task();
      } else if (item.job && item.handle) {
        reply = item.job(*item.handle);
      }
    } catch (const std::exception&) {
      reply = nullptr;
    }
    item = Item{};  // release the handle on this thread, before the reply is seen
    std::lock_guard lock(mutex_);
    if (reply) replies_.push_back(std::move(reply));
    running_ = 0;
  }
}

}  // namespace lodestar::tui
