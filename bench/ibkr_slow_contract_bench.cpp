// While one symbol's contract look-up hangs, how late another symbol's quotes
// reach the event channel. The fake TWS (tests/fake_tws) never answers SLOW's
// REQ_CONTRACT_DATA; once FAST is asked for, it writes kTicks day-volume ticks
// for it 5 ms apart, each carrying the wall clock (microseconds) at which it
// was written. The consumer takes QuoteUpdated off the channel and measures
// its own clock minus the tick's: the latency from the socket write to the
// event, through the TWS client, the market-data thread and the channel, with
// the production settings (ConnectOptions defaults).
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON
//   cmake --build build-bench --target ibkr_slow_contract_bench &&
//   build-bench/bench/ibkr_slow_contract_bench
// Reports p50, p99 and max (microseconds) as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "fake_tws.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace {

using namespace std::chrono_literals;
using lodestar::testing::FakeTws;

constexpr int kTicks = 1000;

std::string scenario() {
  std::string replies;
  for (int i = 0; i < kTicks; ++i) {
    if (i > 0) replies += ", {\"sleep\": 0.005}, ";
    replies += R"(["2", "6", "{req_id}", "8", "{now_us}"])";
  }
  return R"({
    "accounts": ["DU1234567"],
    "contracts": {"FAST": [{"con_id": 1001}], "SLOW": [{"con_id": 1002}]},
    "contract_delay": {"SLOW": null},
    "market_data": {"FAST": {"quotes": [["1", "6", "{req_id}", "1", "10.00", "100", "1"]]}},
    "connect_notices": [],
    "triggers": [{"on": "1", "count": 1, "replies": [)" +
         replies + "]}]}";
}

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return static_cast<double>(v[i]);
}

void BM_QuoteLatencyWhileALookUpHangs(benchmark::State& state) {
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    state.PauseTiming();
    auto fake = FakeTws::start(scenario());
    lodestar::Config config;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake->port());
    auto session = lodestar::ibkr::connect(config, lodestar::ibkr::ConnectOptions{});
    if (!session) {
      state.SkipWithError(session.error().to_string().c_str());
      return;
    }
    auto started = std::move(*session->streamer).start();
    if (!started) {
      state.SkipWithError("the stream did not start");
      return;
    }
    auto& [events, thread] = *started;
    state.ResumeTiming();
    (void)session->handle->subscribe_quotes({"SLOW", "FAST"});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<lodestar::BrokerEvent> event;
      if (events.recv_timeout(event, 1s) != lodestar::RecvStatus::Ok) {
        if (!latencies.empty()) break;  // the ticks are over (some came merged)
        continue;
      }
      auto* quote = std::get_if<lodestar::event::QuoteUpdated>(&*event);
      if (!quote || quote->quote.symbol != "FAST" || !quote->quote.volume) continue;
      latencies.push_back(now_us() - *quote->quote.volume);
      if (latencies.size() >= static_cast<std::size_t>(kTicks)) break;
    }
    state.PauseTiming();
    session->handle->disconnect();
    std::optional<lodestar::BrokerEvent> rest;
    while (events.recv_timeout(rest, 5s) != lodestar::RecvStatus::Disconnected) {
    }
    thread.join();
    state.ResumeTiming();
  }
  state.counters["quotes"] = static_cast<double>(latencies.size());
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["max_us"] = percentile(latencies, 1.0);
}
BENCHMARK(BM_QuoteLatencyWhileALookUpHangs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
