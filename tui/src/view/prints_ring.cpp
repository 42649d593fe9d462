/*
 * Classes each print against the inside quote passed with it and stores that class in the ring, so
 * a print keeps the colour of the market at arrival.
 */
#include "view/prints_ring.hpp"

#include <cmath>

namespace lodestar::tui {

// The ask test runs first, so on a crossed quote (bid 10.02, ask 10.00) a print at 10.01 is AtAsk.
PrintSide classify_print(double price, std::optional<double> bid, std::optional<double> ask) {
  if (!std::isfinite(price)) return PrintSide::Unknown;
  const bool has_bid = bid && std::isfinite(*bid);
  const bool has_ask = ask && std::isfinite(*ask);
  if (has_ask && price >= *ask) return PrintSide::AtAsk;
  if (has_bid && price <= *bid) return PrintSide::AtBid;
  // Reached only when the price lies strictly inside both sides, or a side is missing.
  if (has_bid && has_ask) return PrintSide::Between;
  return PrintSide::Unknown;
}

void PrintsRing::push(event::TimeAndSaleTrade trade, std::optional<double> bid,
                      std::optional<double> ask) {
  const PrintSide side = classify_print(trade.price, bid, ask);
  ring_.push(Print{std::move(trade), side});
}

}  // namespace lodestar::tui
