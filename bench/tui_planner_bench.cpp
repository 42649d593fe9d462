// The hotkey planner per call, on a day trader's state: 20 positions, 60
// orders (half of them working), 20 quotes. The key handler runs it on the UI
// thread between a key press and the request to the worker.
#include <benchmark/benchmark.h>

#include <string>

#include "trading/actions.hpp"

namespace {

using namespace lodestar;
using namespace lodestar::tui;

// Builds 20 symbols with AAPL last, so a look-up by symbol passes 19 others first. For i = 19 the
// position quantity is 119, the bid is 169.24, the ask 169.26, and the limit price 168.0.
AppState busy_state() {
  AppState state;
  Account account;
  account.id = "1001";
  account.paper_money = true;
  state.current_account = account;
  for (int i = 0; i < 20; ++i) {
    const std::string symbol = i == 19 ? "AAPL" : "SYM" + std::to_string(i);
    Position p;
    p.symbol = symbol;
    p.account_id = "1001";
    p.quantity = 100 + i;
    p.position_key = PositionKey{std::to_string(2000 + i), symbol + "-LONG"};
    state.positions.push_back(p);
    PriceQuote q;
    q.symbol = symbol;
    q.bid = 150.24 + i;
    q.ask = 150.26 + i;
    state.quotes[symbol] = q;
    for (int k = 0; k < 3; ++k) {
      Order o;
      o.account = "1001";
      // Ids 5000 + i*3 + k are unique across all 60 orders, and each chain id equals its order id.
      o.order_id = std::to_string(5000 + i * 3 + k);
      o.order_chain_id = o.order_id;
      o.instrument = symbol;
      // Only k == 0 is filled and final; the other two orders per symbol stay working.
      o.status = k == 0 ? "FILLED" : "WORKING";
      o.final_status = k == 0;
      o.side = "BUY";
      o.order_type = "LIMIT";
      o.tif = "DAY";
      o.quantity = 10;
      o.limit_price = 149.0 + i;
      state.orders.push_back(o);
    }
  }
  return state;
}

void plan(benchmark::State& bench, Action action, std::optional<double> quantity,
          std::optional<double> offset, bool platform_close) {
  // The state is built once before timing; at() throws if AAPL is missing, which busy_state rules
  // out.
  const AppState state = busy_state();
  const PriceQuote* quote = &state.quotes.at("AAPL");
  // The tick and quantity increments and the platform-close flag are passed through unchanged to
  // every call.
  const PlanInput input{state, "AAPL", quote, Increments{0.05, 1}, platform_close};
  for (auto _ : bench) {
    // Each iteration plans from the same input, so the state never changes between calls.
    Plan p = plan_action(input, action, quantity, offset);
    benchmark::DoNotOptimize(p);
  }
}

void BM_PlanLimitBuy(benchmark::State& s) {
  plan(s, Action::LimitBuy, 1.0, std::nullopt, true);
}
void BM_PlanLimitSellOffset(benchmark::State& s) {
  plan(s, Action::LimitSell, 2.0, 0.05, true);
}
void BM_PlanCloseHalf(benchmark::State& s) {
  plan(s, Action::CloseHalf, std::nullopt, std::nullopt, true);
}
void BM_PlanClosePositionPlatform(benchmark::State& s) {
  plan(s, Action::ClosePosition, std::nullopt, std::nullopt, true);
}
void BM_PlanClosePositionReducing(benchmark::State& s) {
  plan(s, Action::ClosePosition, std::nullopt, 0.05, false);
}
void BM_PlanCancelAll(benchmark::State& s) {
  plan(s, Action::CancelAll, std::nullopt, std::nullopt, true);
}
void BM_PlanRefusedNoQuote(benchmark::State& s) {
  const AppState state = busy_state();
  // MSFT has no position, quote or order here, and the quote pointer is null with default
  // increments, so this measures the refusal path.
  const PlanInput input{state, "MSFT", nullptr, Increments{}, true};
  for (auto _ : s) {
    Plan p = plan_action(input, Action::LimitBuy, 1.0, std::nullopt);
    benchmark::DoNotOptimize(p);
  }
}

// Each benchmark uses the library's default iteration and time settings.
BENCHMARK(BM_PlanLimitBuy);
BENCHMARK(BM_PlanLimitSellOffset);
BENCHMARK(BM_PlanCloseHalf);
BENCHMARK(BM_PlanClosePositionPlatform);
BENCHMARK(BM_PlanClosePositionReducing);
BENCHMARK(BM_PlanCancelAll);
BENCHMARK(BM_PlanRefusedNoQuote);

}  // namespace
