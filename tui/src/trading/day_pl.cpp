/*
 * Computes the account's profit or loss for the day. It uses the broker's metrics when they give
 * it, and otherwise rebuilds it from the day's fills, marked to market per symbol. It returns
 * nullopt when neither route yields finite numbers.
 */
#include "trading/day_pl.hpp"

#include <cmath>
#include <map>
#include <string>

namespace lodestar::tui {

namespace {

bool finite(const std::optional<double>& v) {
  return v && std::isfinite(*v);
}

std::optional<double> from_metrics(const std::optional<AccountMetrics>& metrics) {
  if (!metrics) return std::nullopt;
  // Net day P/L is used first; otherwise closed plus open, with the day's open P/L preferred over
  // total open P/L.
  if (finite(metrics->day_net_pl)) return metrics->day_net_pl;
  const std::optional<double>& open =
      finite(metrics->day_open_pl) ? metrics->day_open_pl : metrics->open_pl;
  if (finite(metrics->day_closed_pl) && finite(open)) return *metrics->day_closed_pl + *open;
  return std::nullopt;
}

struct Book {
  double cash = 0;  // sells in, buys out
  double shares = 0;
  std::optional<double> last_fill;
};

// The mark is the last trade, else the bid/ask midpoint, else the book's own last fill price.
std::optional<double> mark(const AppState& state, const std::string& symbol, const Book& book) {
  if (auto it = state.quotes.find(symbol); it != state.quotes.end()) {
    const PriceQuote& q = it->second;
    if (finite(q.last) && *q.last > 0) return q.last;
    if (finite(q.bid) && finite(q.ask) && *q.bid > 0 && *q.ask > 0) return (*q.bid + *q.ask) / 2;
  }
  return book.last_fill;
}

}  // namespace

std::optional<double> day_pl_of(const AppState& state) {
  if (auto pl = from_metrics(state.metrics)) return pl;
  if (state.fills.empty()) return std::nullopt;
  std::map<std::string, Book> books;
  for (const Fill& f : state.fills) {
    // One fill with a bad price or quantity voids the whole total.
    if (!finite(f.price) || !std::isfinite(f.quantity)) return std::nullopt;
    Book& b = books[f.symbol];
    const bool buy = f.side == "BUY";
    // Example: buy 10 at 100 with a last price of 102 gives -1000 + 10·102 = 20; then selling 10
    // at 101 gives cash +10 and no shares.
    b.cash += (buy ? -1 : 1) * f.quantity * *f.price;
    b.shares += (buy ? 1 : -1) * f.quantity;
    b.last_fill = f.price;
  }
  double total = 0;
  for (const auto& [symbol, book] : books) {
    total += book.cash;
    // Flat books add only their cash and need no price.
    if (std::fabs(book.shares) < 1e-9) continue;
    const std::optional<double> price = mark(state, symbol, book);
    if (!price) return std::nullopt;
    total += book.shares * *price;
  }
  return total;
}

}  // namespace lodestar::tui
