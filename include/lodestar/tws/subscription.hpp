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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// The reader thread pushes; the one reading thread takes. Items go into
// fixed-size chunks; the reading side takes every filled chunk under one lock
// and then serves from them without locking, so a fast feed costs a lock (and
// at most one wake-up) per batch rather than per item. Served chunks go back
// to the pushing side, so once warmed up nothing is allocated per item.
template <class T>
class Queue {
 public:
  void push(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (end_) return;
      if (filled_.empty() || filled_.back().size() == kChunk) filled_.push_back(spare_chunk());
      filled_.back().push_back(std::move(item));
      // A reader busy with earlier items takes this one without a wake-up,
      // and a reader already woken is not woken again for every item that
      // arrives before it runs.
      wake = waiting_ > 0 && !woken_;
      if (wake) woken_ = true;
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
    if (auto item = take()) return item;
    std::lock_guard lock(mutex_);
    refill_locked();
    return take();
  }
  std::optional<T> pop(std::chrono::milliseconds limit) {
    if (auto item = take()) return item;
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait_for(lock, limit, [&] { return !filled_.empty() || end_.has_value(); });
    --waiting_;
    woken_ = false;
    refill_locked();
    lock.unlock();
    return take();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return end_.has_value() && filled_.empty() && next_chunk_ == taken_.size();
  }
  std::optional<StreamEnd> end() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  static constexpr std::size_t kChunk = 256;

  // Reading side only: the next item of the chunks already taken.
  std::optional<T> take() {
    while (next_chunk_ < taken_.size()) {
      std::vector<T>& chunk = taken_[next_chunk_];
      if (next_item_ < chunk.size()) return std::move(chunk[next_item_++]);
      ++next_chunk_;
      next_item_ = 0;
    }
    return std::nullopt;
  }
  // Hands the served chunks back and takes every filled one.
  void refill_locked() {
    if (filled_.empty()) return;
    for (std::vector<T>& chunk : taken_) {
      chunk.clear();
      if (spare_.size() < kSpareChunks) spare_.push_back(std::move(chunk));
    }
    taken_.clear();
    std::swap(taken_, filled_);
    next_chunk_ = 0;
    next_item_ = 0;
  }
  std::vector<T> spare_chunk() {
    if (spare_.empty()) {
      std::vector<T> chunk;
      chunk.reserve(kChunk);
      return chunk;
    }
    std::vector<T> chunk = std::move(spare_.back());
    spare_.pop_back();
    return chunk;
  }

  static constexpr std::size_t kSpareChunks = 16;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<T>> filled_;  // pushed, not yet taken
  std::vector<std::vector<T>> spare_;   // served, ready for reuse
  std::optional<StreamEnd> end_;
  int waiting_ = 0;     // readers blocked in pop
  bool woken_ = false;  // a wake-up is on its way to them
  // Chunks moved to the reading side; touched by the reading thread only.
  std::vector<std::vector<T>> taken_;
  std::size_t next_chunk_ = 0;
  std::size_t next_item_ = 0;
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
