// DXtrade message pipeline throughput: WebSocket text -> frames -> messages ->
// broker events, next to a plain JSON parse of the same envelopes in the same
// run. All report bytes/s (the whole frame texts) and items/s (envelopes).
//
//   BM_Pipeline      the pipeline as the stream thread runs it (texts read in place)
//   BM_PipelineDom   the same with every envelope decoded through a JSON tree
//   BM_PlainParse    a bare DOM parse of each envelope (nlohmann::json::parse)
//   BM_SaxScan       a bare SAX pass over each envelope with a handler that does
//                    nothing: the most a decoder built on the SAX events could reach
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON
//   cmake --build build-bench --target messages_bench && build-bench/bench/messages_bench
//   (--benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lodestar/dxtrade/envelope_decoders.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace {

using Json = nlohmann::json;

// Deterministic stand-in for market noise.
class Noise {
 public:
  // Returns 10.00 to 509.99 in cent steps, since next() % 50000 gives 0..49999 before the divide
  // by 100.
  double price() { return 10 + static_cast<double>(next() % 50000) / 100.0; }
  // Returns 1 to 1000.
  std::int64_t qty() { return static_cast<std::int64_t>(next() % 1000) + 1; }
  std::string symbol() {
    static const char* kSymbols[] = {"AAPL", "MSFT", "GME", "TSLA", "NVDA", "AMD", "SPY", "QQQ"};
    return kSymbols[next() % 8];
  }
  // A 64-bit multiply-add step that wraps on overflow; shifting right by 33 returns the top 31
  // bits, so the result is always below 2^31.
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }

 private:
  // The fixed seed, with a fresh Noise per make_corpus call, gives every run and every benchmark
  // the same corpus for the same argument.
  std::uint64_t state_ = 42;
};

constexpr std::int64_t kEpoch = 1709562600000;  // 2024-03-04 14:30 UTC

// Builds one order with a single leg. Some fields cycle with i: MARKET when i % 3 == 0, WORKING
// and not final when i % 5 == 0, SELL when i is even. For example, i = 15 gives MARKET, WORKING,
// finalStatus false and BUY.
Json order(Noise& n, int i) {
  const std::string sym = n.symbol();
  const double price = n.price();
  const std::int64_t qty = n.qty();
  return Json{
      {"account", "1001"},
      {"orderId", 500000 + i},
      {"orderCode", "OC" + std::to_string(i)},
      {"version", 3},
      {"clientOrderId", "c0ffee00-0000-4000-8000-" + std::to_string(100000000000 + i)},
      {"actionCode", "NEW"},
      {"legCount", 1},
      {"type", i % 3 ? "LIMIT" : "MARKET"},
      {"instrument", sym},
      {"status", i % 5 ? "FILLED" : "WORKING"},
      {"finalStatus", i % 5 != 0},
      {"side", i % 2 ? "BUY" : "SELL"},
      {"legs", Json::array({Json{{"instrument", sym},
                                 {"positionEffect", "OPENING"},
                                 {"price", price},
                                 {"legRatio", 1},
                                 {"quantity", qty},
                                 {"filledQuantity", qty},
                                 {"remainingQuantity", 0},
                                 {"averagePrice", price}}})},
      {"orderChainId", 500000 + i},
      {"quantity", qty},
      {"limitPrice", price},
      {"averagePrice", price},
      {"filledQuantity", qty},
      {"remainingQuantity", 0},
      {"rejectReason", nullptr},
      {"timeInForce", "DAY"},
      {"instruments", Json{{sym, Json{{"id", 1000 + i % 8}, {"symbol", sym}}}}},
      {"createdTime", kEpoch + i * 1000},
      {"modifiedTime", kEpoch + i * 1000 + 500},
      {"lastFillTime", kEpoch + i * 1000 + 250},
  };
}

// The quantity, three prices and the symbol are drawn left to right, because a braced initializer
// list evaluates its clauses in order, so the draws do not vary by compiler.
Json position(Noise& n, int i) {
  return Json{
      {"uid", "P" + std::to_string(i)},
      {"accountId", "1001"},
      {"positionKey", Json{{"instrumentId", 1000 + i}, {"positionCode", "PC" + std::to_string(i)}}},
      {"quantity", n.qty()},
      {"cost", n.price() * 100},
      {"costBasis", n.price()},
      {"openCost", n.price() * 100},
      {"marginRate", 0.25},
      {"time", kEpoch},
      {"modifiedTime", kEpoch + i},
      {"userLogin", "trader"},
      {"takeProfit", nullptr},
      {"stopLoss", nullptr},
      {"symbol", n.symbol()}};
}

// The ask is one cent above the bid and the mark half a cent above it; the bid draw comes before
// the symbol draw.
Json quote(Noise& n, int i) {
  const double bid = n.price();
  return Json{{"symbol", n.symbol()},     {"bid", bid},         {"ask", bid + 0.01},
              {"markPrice", bid + 0.005}, {"date", kEpoch + i}, {"currency", "USD"}};
}

// Builds 20 levels, each `step` further from `start`, each with three venues EXA, EXB and EXC. A
// level's size is its own draw times 3, not the sum of its venues.
Json ladder_side(Noise& n, double start, double step) {
  Json levels = Json::array();
  for (int l = 0; l < 20; ++l) {
    Json venues = Json::array();
    for (int v = 0; v < 3; ++v) {
      venues.push_back(
          Json{{"exchangeCode", std::string("EX") + char('A' + v)}, {"size", n.qty()}});
    }
    levels.push_back(
        Json{{"price", start + step * l}, {"size", n.qty() * 3}, {"marketMakerTOs", venues}});
  }
  return levels;
}

Json ladder_book(Noise& n, const char* model) {
  const double mid = n.price();
  // mid is drawn once; bids start one cent below it and descend, asks start one cent above it and
  // rise.
  return Json{{"orderBookSymbol", Json{{"symbol", n.symbol()}, {"modelFilter", model}}},
              {"bids", ladder_side(n, mid - 0.01, -0.01)},
              {"asks", ladder_side(n, mid + 0.01, 0.01)}};
}

std::string envelope(const char* type, Json body) {
  // Produces compact text with a numeric accountId; this is what the envelope lists and the frame
  // text hold.
  return Json{{"type", type}, {"accountId", 1001}, {"body", std::move(body)}}.dump();
}

// One WebSocket text: each envelope behind its Atmosphere length prefix.
struct Frame {
  std::string text;
  std::vector<std::string> envelopes;
};

Frame frame_of(std::vector<std::string> envelopes) {
  Frame f;
  // The prefix is the envelope's byte length, e.g. "12|" before a 12-byte envelope.
  for (const auto& e : envelopes) f.text += std::to_string(e.size()) + "|" + e;  // ASCII only
  // The room a received WebSocket text has after its end.
  f.text.reserve(f.text.size() + lodestar::dxtrade::kDirectReadAhead);
  // text is not modified after the reserve, so its capacity is still size plus kDirectReadAhead
  // when pipeline passes it as the readable extent.
  f.envelopes = std::move(envelopes);
  return f;
}

// Each value doubles as the benchmark argument, and corpora registers kAll through kMixed in this
// order.
enum Corpus { kAll, kOrders, kPositions, kQuotes, kLadder, kMixed };

// Orders come as one frame of 1000, positions as one of 50, quotes as 20 frames of 50, ladder as
// 10 frames of two books, and mixed as 10 frames of five envelopes. With kAll, one Noise feeds
// every kind in turn, so the later kinds' values differ from those in their own corpus.
std::vector<Frame> make_corpus(int which) {
  Noise n;
  std::vector<Frame> frames;
  auto want = [&](int c) { return which == kAll || which == c; };
  if (want(kOrders)) {
    Json orders = Json::array();
    for (int i = 0; i < 1000; ++i) orders.push_back(order(n, i));
    frames.push_back(frame_of({envelope("ORDERS", orders)}));
  }
  if (want(kPositions)) {
    Json positions = Json::array();
    for (int i = 0; i < 50; ++i) positions.push_back(position(n, i));
    frames.push_back(frame_of({envelope("POSITIONS", positions)}));
  }
  if (want(kQuotes)) {
    for (int burst = 0; burst < 20; ++burst) {
      Json quotes = Json::array();
      for (int i = 0; i < 50; ++i) quotes.push_back(quote(n, burst * 50 + i));
      frames.push_back(frame_of({envelope("QUOTE", quotes)}));
    }
  }
  if (want(kLadder)) {
    for (int i = 0; i < 10; ++i) {
      frames.push_back(
          frame_of({envelope("LADDER", Json::array({ladder_book(n, "ORDER"),
                                                    ladder_book(n, "COMPOSITE_REGIONAL")}))}));
    }
  }
  if (want(kMixed)) {
    for (int i = 0; i < 10; ++i) {
      Json trades = Json::array();
      for (int t = 0; t < 5; ++t) {
        trades.push_back(Json{{"symbol", n.symbol()},
                              {"last", n.price()},
                              {"volume", n.qty()},
                              {"time", kEpoch + t},
                              {"lastDirection", 1}});
      }
      Json prints = Json::array({Json{{"symbol", n.symbol()},
                                      {"list", Json::array({Json{{"time", kEpoch},
                                                                 {"exchangeCode", "Q"},
                                                                 {"price", n.price()},
                                                                 {"size", 100},
                                                                 {"type", "REGULAR"}}})}}});
      frames.push_back(frame_of({
          envelope("ACCOUNT_METRICS", Json{{"allMetrics", Json{{"equity", 100000.5},
                                                               {"availableFunds", 5000.25},
                                                               {"openPl", -12.5},
                                                               {"dayNetPl", 33}}}}),
          envelope("QUOTE", Json::array({quote(n, i), quote(n, i + 1), quote(n, i + 2)})),
          envelope("TRADE", trades),
          envelope("TIME_AND_SALE", prints),
          envelope("POSITIONS", Json::array({position(n, i), position(n, i + 1)})),
      }));
    }
  }
  return frames;
}

// Totals are per pass over the corpus, multiplied by the iteration count. Bytes count whole frame
// texts including the length prefixes, and items count envelopes.
void set_counters(benchmark::State& state, const std::vector<Frame>& frames) {
  std::int64_t bytes = 0, envelopes = 0;
  for (const auto& f : frames) {
    bytes += static_cast<std::int64_t>(f.text.size());
    envelopes += static_cast<std::int64_t>(f.envelopes.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * envelopes);
}

template <bool kDirect>
void pipeline(benchmark::State& state) {
  // The corpus is built before the timed loop, so only decoding is measured.
  const std::vector<Frame> frames = make_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& f : frames) {
      // kDirect picks the reader that takes the text's capacity as the room it may read past the
      // end; the other builds a JSON tree per envelope. Each message is then moved into
      // into_broker_events.
      auto frame = kDirect ? lodestar::dxtrade::parse_atmosphere_frame(f.text, f.text.capacity())
                           : lodestar::dxtrade::parse_atmosphere_frame_dom(f.text);
      for (auto& m : frame.messages) {
        auto events = lodestar::dxtrade::into_broker_events(std::move(m));
        // Keeps the events so the conversion is not optimized away.
        benchmark::DoNotOptimize(events.data());
      }
    }
  }
  set_counters(state, frames);
}

void BM_Pipeline(benchmark::State& state) {
  pipeline<true>(state);
}

void BM_PipelineDom(benchmark::State& state) {
  pipeline<false>(state);
}

// Parses only the envelope bodies, without prefixes, yet set_counters reports the frame bytes, so
// the rates share units with the pipeline benchmarks.
void BM_PlainParse(benchmark::State& state) {
  const std::vector<Frame> frames = make_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& f : frames) {
      for (const auto& e : f.envelopes) {
        Json value = Json::parse(e);
        benchmark::DoNotOptimize(value.size());
      }
    }
  }
  set_counters(state, frames);
}

// Every callback returns true so the scan continues; parse_error returns false to stop at
// malformed input.
struct NoOpSax : nlohmann::json_sax<Json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

void BM_SaxScan(benchmark::State& state) {
  const std::vector<Frame> frames = make_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& f : frames) {
      for (const auto& e : f.envelopes) {
        // A fresh handler per envelope; the bool returned by sax_parse is what DoNotOptimize
        // keeps.
        NoOpSax handler;
        benchmark::DoNotOptimize(Json::sax_parse(e, &handler));
      }
    }
  }
  set_counters(state, frames);
}

void corpora(benchmark::internal::Benchmark* b) {
  b->ArgName("corpus");  // 0 all, 1 orders, 2 positions, 3 quotes, 4 ladder, 5 mixed
  // Registers six runs per benchmark, one per corpus, reported in microseconds.
  for (int c = kAll; c <= kMixed; ++c) b->Arg(c);
  b->Unit(benchmark::kMicrosecond);
}

// All four use the same corpora, so their bytes/s and items/s compare directly.
BENCHMARK(BM_Pipeline)->Apply(corpora);
BENCHMARK(BM_PipelineDom)->Apply(corpora);
BENCHMARK(BM_PlainParse)->Apply(corpora);
BENCHMARK(BM_SaxScan)->Apply(corpora);

}  // namespace
