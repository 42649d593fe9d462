// The depth book, the symbol sets and the rate limiter of IBKR market data.
#include <fmt/format.h>
#include <cmath>

#include "lodestar/ibkr/market_data.hpp"

namespace lodestar::ibkr {

// Applies one depth message to one side and reports whether the book changed. Side 1 is bids and
// side 0 is asks; operation 0 inserts, 1 updates and 2 deletes. A side never holds more than rows_
// rows.
bool DepthBook::apply(int position, int operation, int side, double price, double size,
                      std::string market_maker) {
  if (position < 0 || (side != 0 && side != 1)) return false;
  std::vector<Row>& rows = side == 1 ? bids_ : asks_;
  const auto at = static_cast<std::size_t>(position);
  Row row{price, size, std::move(market_maker)};
  switch (operation) {
    case 0:  // insert: later rows move down
      // An insert past the current rows is clamped to an append. For example, position 3 into two
      // rows, with rows_ at 5, lands at index 2. A row pushed beyond rows_ is dropped.
      if (at >= rows_) return false;
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows.size())),
                  std::move(row));
      if (rows.size() > rows_) rows.resize(rows_);
      return true;
    case 1:  // update: past the end it is an insert at the end
      if (at < rows.size()) {
        // An identical row counts as no change, so the result is false.
        if (rows[at] == row) return false;
        rows[at] = std::move(row);
        return true;
      }
      if (rows.size() >= rows_) return false;
      rows.push_back(std::move(row));
      return true;
    case 2:  // delete: later rows move up
      if (at >= rows.size()) return false;
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    default:
      return false;
  }
}

void DepthBook::clear() {
  bids_.clear();
  asks_.clear();
}

// Sizes are rounded to whole numbers, so 2.5 becomes 3. A row with a market maker carries one
// venue with that name and the rounded size.
event::DepthUpdated DepthBook::to_event(std::string symbol) const {
  const auto levels = [](const std::vector<Row>& rows) {
    std::vector<DepthLevel> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
      DepthLevel level;
      level.price = r.price;
      level.size = std::llround(r.size);
      if (!r.market_maker.empty()) level.venues.push_back({r.market_maker, level.size});
      out.push_back(std::move(level));
    }
    return out;
  };
  return event::DepthUpdated{std::move(symbol), levels(bids_), levels(asks_)};
}

bool RateLimiter::try_take(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= std::chrono::seconds(1)) taken_.pop_front();
  if (static_cast<int>(taken_.size()) >= per_second_) return false;
  taken_.push_back(now);
  return true;
}

void MarketDataWanted::set_quotes(const std::vector<std::string>& symbols) {
  std::lock_guard lock(mutex_);
  sets_.quotes = std::set<std::string>(symbols.begin(), symbols.end());
}

namespace {

// Works on a copy and commits only if the result fits the limit, so a refused change leaves the
// set untouched. Removals apply before additions, so a symbol in both lists stays subscribed.
Status change(std::set<std::string>& set, const std::vector<std::string>& add,
              const std::vector<std::string>& remove, std::size_t limit, const char* what) {
  std::set<std::string> next = set;
  for (const auto& s : remove) next.erase(s);
  next.insert(add.begin(), add.end());
  if (next.size() > limit) {
    return Error::config(
        fmt::format("IBKR allows at most {} {} subscriptions at a time", limit, what));
  }
  set = std::move(next);
  return {};
}

}  // namespace

Status MarketDataWanted::change_depth(const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove) {
  std::lock_guard lock(mutex_);
  return change(sets_.depth, add, remove, limits_.max_depth, "market depth");
}

Status MarketDataWanted::change_prints(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) {
  std::lock_guard lock(mutex_);
  return change(sets_.prints, add, remove, limits_.max_prints, "time and sales");
}

// Returns a copy taken under the lock.
MarketDataWanted::Sets MarketDataWanted::snapshot() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

}  // namespace lodestar::ibkr
