// The time-and-sale prints of the focused symbol, each classed against the
// inside quote when it arrived (the quote may have moved since).
#pragma once

#include <cstddef>
#include <optional>

#include "lodestar/core/events.hpp"
#include "view/ring.hpp"

namespace lodestar::tui {

enum class PrintSide : unsigned char { Unknown, AtBid, Between, AtAsk };

// At or above the ask -> AtAsk; at or below the bid -> AtBid; otherwise
// Between. Unknown when the price or the needed side is absent or not finite.
PrintSide classify_print(double price, std::optional<double> bid, std::optional<double> ask);

struct Print {
  event::TimeAndSaleTrade trade;
  PrintSide side = PrintSide::Unknown;
};

inline constexpr std::size_t kPrintsKept = 500;

class PrintsRing {
 public:
  explicit PrintsRing(std::size_t capacity = kPrintsKept) : ring_(capacity) {}

  // Classes the trade against the inside (bid, ask) known at arrival.
  void push(event::TimeAndSaleTrade trade, std::optional<double> bid, std::optional<double> ask);
  void clear() { ring_.clear(); }

  std::size_t size() const { return ring_.size(); }
  bool empty() const { return ring_.empty(); }
  // i = 0 is the newest print.
  const Print& newest(std::size_t i) const { return ring_.newest(i); }

 private:
  Ring<Print> ring_;
};

}  // namespace lodestar::tui
