// IBKR market data: the symbol sets the handle keeps subscribed, the depth
// book kept per symbol, and the thread that turns TWS ticks, book rows and
// prints into QuoteUpdated, DepthUpdated and TimeAndSaleTrade events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lodestar/core/broker.hpp"
#include "lodestar/core/events.hpp"

namespace lodestar::ibkr {

class IbkrHandle;

struct MarketDataLimits {
  std::chrono::milliseconds wait{50};  // the market-data thread's read wait (and reaction time)
  std::chrono::milliseconds no_data{10'000};  // a quote line without any answer this long ends
  int messages_per_second = 40;  // our market-data messages; TWS takes at most 50/s of all
  std::size_t max_depth = 3;     // simultaneous depth subscriptions TWS grants by default
  std::size_t max_prints = 3;    // simultaneous tick-by-tick subscriptions
  int depth_rows = 10;           // rows per side of a depth book
  // TWS takes one tick-by-tick request per instrument in this time.
  std::chrono::milliseconds prints_spacing{15'000};
  // After a data farm is OK again, how long a line may stay silent before it
  // is asked again (once).
  std::chrono::milliseconds farm_settle{5'000};
};

// One side of an order book as TWS describes it: rows by position (0 =
// best). Insert shifts later rows down, delete shifts them up, update
// replaces; an update past the end appends, a delete past the end is
// ignored; each side holds at most `rows` rows.
class DepthBook {
 public:
  struct Row {
    double price = 0;
    double size = 0;
    std::string market_maker;
    bool operator==(const Row&) const = default;
  };
  DepthBook() = default;
  explicit DepthBook(std::size_t rows) : rows_(rows) {}

  // side 0 ask, 1 bid; operation 0 insert, 1 update, 2 delete. False when
  // the book did not change (unknown side or operation, delete past the end).
  bool apply(int position, int operation, int side, double price, double size,
             std::string market_maker);
  void clear();

  const std::vector<Row>& bids() const { return bids_; }
  const std::vector<Row>& asks() const { return asks_; }
  // The book as ladder levels, best first; the market maker as the venue.
  event::DepthUpdated to_event(std::string symbol) const;

 private:
  std::size_t rows_ = 10;
  std::vector<Row> bids_;
  std::vector<Row> asks_;
};

// At most `per_second` takes in any one-second window.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(int per_second) : per_second_(per_second) {}
  bool try_take(Clock::time_point now);

 private:
  int per_second_;
  std::deque<Clock::time_point> taken_;
};

// The symbols the handle wants streamed; read by the market-data thread.
class MarketDataWanted {
 public:
  explicit MarketDataWanted(MarketDataLimits limits) : limits_(limits) {}

  struct Sets {
    std::set<std::string> quotes, depth, prints;
    bool empty() const { return quotes.empty() && depth.empty() && prints.empty(); }
  };

  void set_quotes(const std::vector<std::string>& symbols);
  // Fail (changing nothing) when the set would exceed its limit.
  Status change_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove);
  Status change_prints(const std::vector<std::string>& add, const std::vector<std::string>& remove);
  Sets snapshot() const;
  const MarketDataLimits& limits() const { return limits_; }

 private:
  const MarketDataLimits limits_;
  mutable std::mutex mutex_;
  Sets sets_;
};

// The market-data thread's body: runs until the shutdown flag, the end of
// the session or a failed send. Prints "[ibkr] market data thread exited"
// when it ever had something to stream.
// The clock of the market-data thread (steady; a test may step it).
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
void market_data_thread(std::shared_ptr<IbkrHandle> handle, EventSender events,
                        std::shared_ptr<std::atomic<bool>> shutdown, SteadyNow now = {});

}  // namespace lodestar::ibkr
