// Unbounded multi-producer, single-consumer channel. Senders never block; a
// send fails only once the receiver is gone. The receiver reports
// disconnection once every sender has been dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lodestar {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Ok, Empty, Timeout, Disconnected };

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver has been dropped; the value is then discarded.
  bool send(T value) {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  // Assigning over a receiver closes its channel, as dropping it would.
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Non-blocking: Ok with *out filled, Empty, or Disconnected (nothing queued
  // and no sender left).
  RecvStatus try_recv(std::optional<T>& out) {
    std::lock_guard lock(core_->mutex);
    return take(out, /*empty_status=*/RecvStatus::Empty);
  }

  // Waits up to `timeout`: Ok, Timeout, or Disconnected.
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::optional<T>& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout,
                          [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(out, RecvStatus::Timeout);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  void close() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  RecvStatus take(std::optional<T>& out, RecvStatus empty_status) {
    if (!core_->queue.empty()) {
      out.emplace(std::move(core_->queue.front()));
      core_->queue.pop_front();
      return RecvStatus::Ok;
    }
    out.reset();
    return core_->senders == 0 ? RecvStatus::Disconnected : empty_status;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace lodestar
