// The risk guard per order, on a day trader's state (20 positions, 60 orders,
// 20 quotes, every limit set, 50 recent sends in the duplicate window): the
// symbol's exposure from the state and the check itself, as the trading desk
// runs them between the planner and the worker. A counting operator new
// reports the allocations per order ("allocs", 0 on the pass path).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "trading/risk_guard.hpp"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// g++ 12 takes the replaced pair below for a mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace lodestar;
using namespace lodestar::tui;

AppState busy_state() {
  AppState state;
  Account account;
  account.id = "ACC-0000001001";
  state.current_account = account;
  for (int i = 0; i < 20; ++i) {
    const std::string symbol = i == 19 ? "AAPL" : "SYM" + std::to_string(i);
    Position p;
    p.symbol = symbol;
    p.account_id = account.id;
    p.quantity = 100 + i;
    state.positions.push_back(p);
    PriceQuote q;
    q.symbol = symbol;
    q.bid = 150.24 + i;
    q.ask = 150.26 + i;
    state.quotes[symbol] = q;
    for (int k = 0; k < 3; ++k) {
      Order o;
      o.account = account.id;
      o.instrument = symbol;
      o.status = k == 0 ? "FILLED" : "WORKING";
      o.final_status = k == 0;
      state.orders.push_back(o);
    }
  }
  return state;
}

RiskSettings every_limit() {
  RiskSettings s;
  s.max_order_quantity = 1'000;
  s.max_order_value = 500'000;
  s.max_position = 5'000;
  s.max_open_orders = 10;
  s.daily_loss_limit = 500;
  return s;
}

PlaceOrder buy(double quantity, double limit) {
  PlaceOrder o;
  o.account = "ACC-0000001001";
  o.symbol = "AAPL";
  o.side = "BUY";
  o.quantity = quantity;
  o.order_type = "LIMIT";
  o.limit_price = limit;
  return o;
}

void guard(benchmark::State& bench, const Request& request) {
  const AppState state = busy_state();
  const RiskSettings settings = every_limit();
  const PriceQuote* quote = &state.quotes.at("AAPL");
  RecentOrders recent;
  for (int i = 0; i < 50; ++i) recent.record(buy(1 + i, 169.0), 1'000 + i);
  const std::int64_t now = 1'900;  // every recent send is inside the window
  long refused = 0;
  const long before = g_allocations.load();
  for (auto _ : bench) {
    const RiskInput input{.request = request,
                          .exposure = exposure_of(state, "AAPL"),
                          .quote = quote,
                          .settings = settings,
                          .day_pl = -120.5,
                          .lock = nullptr,
                          .now_ms = now,
                          .recent = recent.orders()};
    const RiskVerdict verdict = check_order(input);
    refused += !verdict.passed();
    benchmark::DoNotOptimize(verdict);
  }
  const long allocs = g_allocations.load() - before;
  bench.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  bench.counters["refused"] =
      benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

// Every rule checked and passed: the common case.
void BM_GuardPassLimitBuy(benchmark::State& s) {
  guard(s, buy(100, 169.27));
}
// The duplicate window finds the same order among the recent sends.
void BM_GuardRefuseDuplicate(benchmark::State& s) {
  guard(s, buy(50, 169.0));
}
// An exit: the position is sold, no rule applies.
void BM_GuardExit(benchmark::State& s) {
  PlaceOrder o = buy(119, 169.0);
  o.side = "SELL";
  guard(s, o);
}

BENCHMARK(BM_GuardPassLimitBuy);
BENCHMARK(BM_GuardRefuseDuplicate);
BENCHMARK(BM_GuardExit);

}  // namespace
