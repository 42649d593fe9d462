// Drawing one full 120x36 frame of the trading screen into the cell grid,
// from a busy state: 20 watched symbols, a 20-level book each side, 500 prints,
// positions, working orders and a few hundred instruments.
//
//   BM_RenderFullScreen   one frame per iteration; also reports the median and
//                         p99 of the per-frame wall times (p50_us, p99_us) and of
//                         the thread's CPU time per frame (cpu_p50_us, cpu_p99_us),
//                         which a busy machine's preemption does not inflate
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON
//   cmake --build build-bench --target tui_render_bench && build-bench/bench/tui_render_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "view/render.hpp"

namespace {

using namespace lodestar;
using namespace lodestar::tui;

constexpr std::int64_t kNow = 1709301807000;

class Noise {
 public:
  double price() { return 10 + static_cast<double>(next() % 50000) / 100.0; }
  std::int64_t qty() { return static_cast<std::int64_t>(next() % 1000) + 1; }
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }

 private:
  std::uint64_t state_ = 42;
};

struct Fixture {
  AppState state;
  ScreenModel model;

  Fixture() {
    Noise noise;
    Account account;
    account.id = "1001";
    account.account_code = "DEMO";
    account.paper_money = true;
    state.accounts = {account};
    state.current_account = account;
    AccountMetrics m;
    m.equity = 100245.10;
    m.available_funds = 88120.0;
    m.stock_buying_power = 352480.4;
    m.open_pl = 245.1;
    m.day_net_pl = -12.4;
    state.metrics = m;

    std::vector<std::string> symbols;
    for (int i = 0; i < 300; ++i) {
      Instrument instrument;
      instrument.symbol = "SYM" + std::to_string(i);
      instrument.precision = 2;
      state.instruments.push_back(instrument);
      if (i % 15 == 0) symbols.push_back(*instrument.symbol);
    }
    for (const auto& s : symbols) {
      PriceQuote q;
      q.symbol = s;
      q.bid = noise.price();
      q.ask = *q.bid + 0.02;
      q.last = *q.bid + 0.01;
      state.quotes[s] = q;
      model.watch.add(s);
      model.quote_received_ms[s] = kNow - static_cast<std::int64_t>(noise.next() % 8000);
    }
    for (int i = 0; i < 8; ++i) {
      Position p;
      p.symbol = symbols[static_cast<std::size_t>(i)];
      p.quantity = static_cast<double>(noise.qty()) * (i % 2 ? -1 : 1);
      p.cost_basis = noise.price();
      state.positions.push_back(p);
    }
    const std::string focus = symbols[0];
    const double mid = *state.quotes[focus].bid + 0.01;
    for (int i = 0; i < 20; ++i) {
      Order o;
      o.order_id = std::to_string(800 + i);
      o.instrument = i < 6 ? focus : symbols[static_cast<std::size_t>(i)];
      o.side = i % 2 ? "SELL" : "BUY";
      o.quantity = static_cast<double>(noise.qty());
      o.order_type = "LIMIT";
      o.limit_price = i < 6 ? mid + (i % 2 ? 0.03 : -0.03) * (i + 1) : noise.price();
      o.tif = "DAY";
      o.status = "WORKING";
      state.orders.push_back(o);
    }
    event::DepthUpdated book;
    book.symbol = focus;
    for (int i = 0; i < 20; ++i) {
      book.bids.push_back(DepthLevel{mid - 0.01 - 0.01 * i, noise.qty(), {}});
      book.asks.push_back(DepthLevel{mid + 0.01 + 0.01 * i, noise.qty(), {}});
    }
    model.depth = book;
    for (int i = 0; i < 500; ++i) {
      model.prints.push(
          event::TimeAndSaleTrade{focus, "Q", kNow - 500 + i, mid + 0.01 * (i % 3 - 1),
                                  static_cast<double>(noise.qty())},
          mid - 0.01, mid + 0.01);
    }
    for (int i = 0; i < 1000; ++i) model.log.lines.push("[ws] frame " + std::to_string(i));

    model.state = &state;
    model.broker_name = "dxtrade";
    model.connection.state = LinkState::Streaming;
    model.last_event_ms = kNow - 200;
    model.now_ms = kNow;
    model.focused_symbol = focus;
    model.message =
        Message{"BUY 50 SYM0 LIMIT 149.00 DAY sent: order 812", kNow, MessageKind::Info};
  }
};

double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double percentile(std::vector<double>& v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

void BM_RenderFullScreen(benchmark::State& st) {
  Fixture f;
  Grid grid(120, 36);
  // Per-frame times: wall clock (what the trader waits) and the thread's CPU
  // time (the same without the time other processes held the core).
  std::vector<double> wall, cpu;
  wall.reserve(1 << 17);
  cpu.reserve(1 << 17);
  for (auto _ : st) {
    const double c0 = thread_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    render_screen(f.model, grid);
    benchmark::DoNotOptimize(grid);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = thread_cpu_us();
    if (wall.size() < wall.capacity()) {
      wall.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      cpu.push_back(c1 - c0);
    }
    // Something moves every frame, as it does on a live screen.
    f.model.now_ms += 1;
  }
  if (!wall.empty()) {
    st.counters["p50_us"] = percentile(wall, 50);
    st.counters["p99_us"] = percentile(wall, 99);
    st.counters["cpu_p50_us"] = percentile(cpu, 50);
    st.counters["cpu_p99_us"] = percentile(cpu, 99);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RenderFullScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
