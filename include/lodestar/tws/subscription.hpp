// A stream of replies to one request (or one unsolicited message kind),
// filled by the client's reader thread and read by any one thread at a time.
//
// A stream ends, after every item that arrived before the ending has been
// read, when one of these happens:
//   - the request's end marker arrives (for example ACCOUNT_SUMMARY_END);
//   - TWS reports an error for the request (error() holds code and text);
//   - cancel() is called or the subscription is released;
//   - the client is released or its connection is lost (error() says why).
// Streams without an end marker (P&L, order updates) end only the last
// three ways.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lodestar/tws/error.hpp"

namespace lodestar::tws {

// The time limit of a blocking read when the caller names none.
inline constexpr std::chrono::milliseconds kDefaultWait{30'000};

struct StreamEnd {
  enum class Reason {
    EndMarker,     // the request's end marker arrived
    Error,         // TWS refused the request; error holds Kind::Tws with its code
    Cancelled,     // cancel() or release by this side
    Disconnected,  // client released or connection lost; error says which
  };
  Reason reason = Reason::EndMarker;
  std::optional<TwsError> error;
};

namespace detail {

template <class T>
class Queue {
 public:
  void push(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (end_) return;
      items_.push_back(std::move(item));
      // A reader busy with earlier items takes this one without a wake-up.
      wake = waiting_ > 0;
    }
    if (wake) cv_.notify_all();
  }
  // The first ending wins.
  void finish(StreamEnd end) {
    {
      std::lock_guard lock(mutex_);
      if (end_) return;
      end_ = std::move(end);
    }
    cv_.notify_all();
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }
  std::optional<T> pop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait_for(lock, limit, [&] { return !items_.empty() || end_.has_value(); });
    --waiting_;
    return pop_locked();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return end_.has_value() && items_.empty();
  }
  std::optional<StreamEnd> end() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::optional<StreamEnd> end_;
  int waiting_ = 0;  // readers blocked in pop
};

}  // namespace detail

template <class T>
class Subscription {
 public:
  // An empty subscription: already ended.
  Subscription() = default;
  Subscription(std::shared_ptr<detail::Queue<T>> queue, int request_id,
               std::function<void()> release)
      : queue_(std::move(queue)), request_id_(request_id), release_(std::move(release)) {}
  Subscription(Subscription&& other) noexcept
      : queue_(std::move(other.queue_)),
        request_id_(other.request_id_),
        release_(std::exchange(other.release_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      queue_ = std::move(other.queue_);
      request_id_ = other.request_id_;
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Releasing is cancelling.
  ~Subscription() { cancel(); }

  // The next queued item, or nothing (none queued yet, or the stream ended:
  // see ended()). Never blocks.
  std::optional<T> try_next() { return queue_ ? queue_->try_pop() : std::nullopt; }

  // Blocks until the next item arrives, the stream ends (nullopt, ended()
  // true) or `limit` passes (nullopt, ended() false).
  std::optional<T> next(std::chrono::milliseconds limit = kDefaultWait) {
    return queue_ ? queue_->pop(limit) : std::nullopt;
  }

  // The stream has ended and every item has been read.
  bool ended() const { return queue_ ? queue_->ended() : true; }
  // Why the stream ended (set as soon as it ended, even while items remain).
  std::optional<StreamEnd> end() const {
    if (!queue_) return StreamEnd{StreamEnd::Reason::Cancelled, std::nullopt};
    return queue_->end();
  }
  // The error that ended the stream, if an error did.
  std::optional<TwsError> error() const {
    auto e = end();
    return e ? e->error : std::nullopt;
  }

  // The request id on the wire (0 for streams without one).
  int request_id() const { return request_id_; }

  // Stops routing replies here and sends the request's cancel message where
  // it has one (account summary, positions, P&L) — also after the end
  // marker, which frees TWS's slot. Ends the stream with Cancelled unless it
  // had ended already. Safe to call more than once.
  void cancel() {
    if (auto release = std::exchange(release_, nullptr)) release();
    if (queue_) queue_->finish(StreamEnd{StreamEnd::Reason::Cancelled, std::nullopt});
  }

 private:
  std::shared_ptr<detail::Queue<T>> queue_;
  int request_id_ = 0;
  std::function<void()> release_;
};

}  // namespace lodestar::tws
