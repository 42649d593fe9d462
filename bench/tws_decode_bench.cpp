// TWS incoming-message decoding: a recorded-shape stream of 100 000 messages
// (OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY, EXECUTION_DATA)
// from bytes to typed messages, next to a bare split of the same bytes into
// length-prefixed frames and NUL-terminated fields, the floor no decoder can
// beat. Both report bytes/s and items/s (messages). The same pair runs over
// a market-data stream (TICK_PRICE, TICK_SIZE, MARKET_DEPTH_L2, TICK_BY_TICK):
// BM_BareSplit/1 and BM_FullDecode/1.
//
//   BM_BareSplit        frames (walked in place) + fields into a reused vector
//                       of views
//   BM_FullDecode       frames (walked in place, the same way) + decode_message
//                       into IncomingMessage: the figure to hold against the split
//   BM_ReaderAndDecode  the client's path: FrameReader fed in 64 KiB reads, then
//                       decode_message
//
//   cmake -S . -B build-tws-bench -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON
//   cmake --build build-tws-bench --target tws_decode_bench &&
//   build-tws-bench/bench/tws_decode_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/unit/tws_samples.hpp"
#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"

namespace {

using namespace lodestar::tws;

constexpr int kMessages = 100'000;

// A session-like mix: statuses and summary rows dominate, open orders are
// the big ones.
const std::string& stream() {
  static const std::string bytes = [] {
    struct Part {
      std::string_view pipes;
      int weight;
    };
    const Part mix[] = {
        {samples::kV09OpenOrder, 2}, {samples::kV10OpenOrder, 1},  {samples::kV11OpenOrder, 1},
        {samples::kV09Status, 3},    {samples::kV13Status, 2},     {samples::kV14Status, 1},
        {samples::kV08Long, 2},      {samples::kV08Short, 1},      {samples::kV07Row, 4},
        {samples::kV13Execution, 2}, {samples::kV13Commission, 1},
    };
    std::vector<std::string> cycle;
    for (const auto& p : mix) {
      for (int i = 0; i < p.weight; ++i) cycle.push_back(samples::framed(samples::nul(p.pipes)));
    }
    std::string out;
    for (int i = 0; i < kMessages; ++i) out += cycle[static_cast<std::size_t>(i) % cycle.size()];
    return out;
  }();
  return bytes;
}

// Market data as it streams: prices and sizes dominate, book rows next.
const std::string& market_stream() {
  static const std::string bytes = [] {
    struct Part {
      std::string_view pipes;
      int weight;
    };
    const Part mix[] = {
        {samples::kV23Bid, 3},     {samples::kV24AskPastLimit, 2}, {samples::kV26CryptoBid, 1},
        {samples::kV23BidSize, 3}, {samples::kV23Volume, 1},       {samples::kV26CryptoAskSize, 1},
        {samples::kV28L2, 3},      {samples::kV28DirectL2, 1},     {samples::kV30AllLast, 2},
        {samples::kV30Last, 1},
    };
    std::vector<std::string> cycle;
    for (const auto& p : mix) {
      for (int i = 0; i < p.weight; ++i) cycle.push_back(samples::framed(samples::nul(p.pipes)));
    }
    std::string out;
    for (int i = 0; i < kMessages; ++i) out += cycle[static_cast<std::size_t>(i) % cycle.size()];
    return out;
  }();
  return bytes;
}

// Argument 0: the order/account stream; 1: the market-data stream.
const std::string& stream_for(const benchmark::State& state) {
  return state.range(0) == 0 ? stream() : market_stream();
}

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

void BM_BareSplit(benchmark::State& state) {
  const std::string& bytes = stream_for(state);
  std::vector<std::string_view> fields;
  fields.reserve(256);
  for (auto _ : state) {
    std::size_t messages = 0;
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
      const std::uint32_t n = be32(bytes.data() + pos);
      const char* p = bytes.data() + pos + 4;
      const char* end = p + n;
      fields.clear();
      // A byte loop: about twice as fast as memchr per field on these short
      // fields, so it is the floor.
      const char* start = p;
      for (; p < end; ++p) {
        if (*p == '\0') {
          fields.emplace_back(start, static_cast<std::size_t>(p - start));
          start = p + 1;
        }
      }
      benchmark::DoNotOptimize(fields.data());
      pos += 4 + n;
      ++messages;
    }
    if (messages != kMessages) state.SkipWithError("bad stream");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_BareSplit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state) {
  const std::string& bytes = stream_for(state);
  for (auto _ : state) {
    std::size_t messages = 0;
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
      const std::uint32_t n = be32(bytes.data() + pos);
      auto message = decode_message(std::string_view(bytes.data() + pos + 4, n));
      if (!message.ok()) state.SkipWithError(message.error().text.c_str());
      benchmark::DoNotOptimize(message);
      pos += 4 + n;
      ++messages;
    }
    if (messages != kMessages) state.SkipWithError("bad stream");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_FullDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The client's path: the frame reader fed in 64 KiB reads, then the decoder.
void BM_ReaderAndDecode(benchmark::State& state) {
  const std::string& bytes = stream();
  constexpr std::size_t kRead = 64 * 1024;
  for (auto _ : state) {
    FrameReader reader;
    std::size_t messages = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kRead) {
      reader.feed(std::string_view(bytes).substr(at, kRead));
      for (;;) {
        auto frame = reader.next();
        if (!frame.ok() || !*frame) break;
        auto message = decode_message(**frame);
        if (!message.ok()) state.SkipWithError(message.error().text.c_str());
        benchmark::DoNotOptimize(message);
        ++messages;
      }
    }
    if (messages != kMessages) state.SkipWithError("bad stream");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_ReaderAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace
