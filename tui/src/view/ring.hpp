// A fixed-capacity ring: pushing onto a full ring drops the oldest entry, so
// memory stays bounded however long the program runs.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace lodestar::tui {

template <class T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  void push(T value) {
    if (items_.size() < capacity_) {
      items_.push_back(std::move(value));
    } else {
      items_[head_] = std::move(value);
    }
    head_ = (head_ + 1) % capacity_;
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

  std::size_t size() const { return items_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return items_.empty(); }

  // i = 0 is the newest entry. Precondition: i < size().
  const T& newest(std::size_t i) const { return items_[(head_ + capacity_ - 1 - i) % capacity_]; }
  // i = 0 is the oldest entry. Precondition: i < size().
  const T& oldest(std::size_t i) const { return newest(items_.size() - 1 - i); }

 private:
  std::size_t capacity_;
  std::size_t head_ = 0;  // where the next push goes
  std::vector<T> items_;
};

}  // namespace lodestar::tui
