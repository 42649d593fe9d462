// TWS market data from the socket to the consumer, next to decoding the same
// bytes from memory, in one run: a local server (a thread of this process)
// answers the handshake, waits for one REQ_MKT_DATA and then writes 200 000
// TICK_PRICE / TICK_SIZE messages for it as fast as the socket takes them;
// the client's market-data feed hands them to the reading benchmark thread.
//
//   BM_InMemoryDecode   FrameReader + decode_message over the same bytes
//   BM_SocketToRecord   connect, request, then every record read from the
//                       feed (connect and handshake outside the timing)
// Both report items/s (records); the hand-off's share of the time is the gap
// between the two.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLODESTAR_BENCH=ON
//   cmake --build build-bench --target tws_handoff_bench &&
//   build-bench/bench/tws_handoff_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lodestar/tws/client.hpp"
#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"

namespace {

using namespace lodestar::tws;

constexpr int kRecords = 200'000;

std::string frame(const std::vector<std::string>& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload += f;
    payload += '\0';
  }
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out(4, '\0');
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + payload;
}

// The ticks of one request: bid, ask, last prices and sizes in turn.
std::string ticks(const std::string& req_id) {
  std::string out;
  const std::vector<std::vector<std::string>> cycle = {
      {"1", "6", req_id, "1", "187.25", "300", "1"}, {"2", "6", req_id, "0", "300"},
      {"1", "6", req_id, "2", "187.27", "200", "1"}, {"2", "6", req_id, "3", "200"},
      {"1", "6", req_id, "4", "187.26", "100", "0"}, {"2", "6", req_id, "8", "512345"},
  };
  std::vector<std::string> framed;
  for (const auto& c : cycle) framed.push_back(frame(c));
  out.reserve(static_cast<std::size_t>(kRecords) * 32);
  for (int i = 0; i < kRecords; ++i) out += framed[static_cast<std::size_t>(i) % framed.size()];
  return out;
}

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// One length-prefixed message as its fields.
std::vector<std::string> read_message(int fd) {
  char header[4];
  if (!read_exact(fd, header, 4)) return {};
  const std::uint32_t n = (std::uint32_t(std::uint8_t(header[0])) << 24) |
                          (std::uint32_t(std::uint8_t(header[1])) << 16) |
                          (std::uint32_t(std::uint8_t(header[2])) << 8) | std::uint8_t(header[3]);
  std::string payload(n, '\0');
  if (!read_exact(fd, payload.data(), n)) return {};
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\0') {
      fields.push_back(payload.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Serves one connection: handshake, then the ticks of the first REQ_MKT_DATA.
class Server {
 public:
  // The bytes are made before the timing starts, for the id the client
  // gives its first request.
  Server() : prepared_(ticks(kFirstRequestId)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char prefix[4];
    char length[4];
    if (read_exact(fd, prefix, 4) && read_exact(fd, length, 4)) {
      const std::uint32_t n = (std::uint32_t(std::uint8_t(length[0])) << 24) |
                              (std::uint32_t(std::uint8_t(length[1])) << 16) |
                              (std::uint32_t(std::uint8_t(length[2])) << 8) |
                              std::uint8_t(length[3]);
      std::string hello(n, '\0');
      read_exact(fd, hello.data(), n);
      write_all(fd, frame({"176", "20250415 19:38:30 UTC"}));
      read_message(fd);  // START_API
      write_all(fd, frame({"15", "1", "DU1234567"}) + frame({"9", "1", "1"}));
      for (;;) {
        auto m = read_message(fd);
        if (m.empty()) break;
        if (m[0] == "1" && m.size() > 2) {
          write_all(fd, m[2] == kFirstRequestId ? prepared_ : ticks(m[2]));
        }
      }
    }
    ::close(fd);
  }

  static constexpr const char* kFirstRequestId = "1073741824";
  const std::string prepared_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void BM_InMemoryDecode(benchmark::State& state) {
  const std::string bytes = ticks("1073741824");
  for (auto _ : state) {
    FrameReader reader;
    reader.feed(bytes.data(), bytes.size());
    int n = 0;
    for (;;) {
      auto f = reader.next();
      if (!f || !*f) break;
      auto m = decode_message(**f);
      benchmark::DoNotOptimize(m);
      ++n;
    }
    if (n != kRecords) state.SkipWithError("short decode");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_InMemoryDecode)->Unit(benchmark::kMillisecond);

void BM_SocketToRecord(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Server server;
    auto client = TwsClient::connect("127.0.0.1", server.port(), 2001);
    if (!client) {
      state.SkipWithError(client.error().text.c_str());
      break;
    }
    auto feed = (*client)->market_data_feed();
    state.ResumeTiming();
    auto id = (*feed)->request_market_data(Contract::stock("AAPL"));
    int n = 0;
    while (n < kRecords) {
      auto m = (*feed)->next(std::chrono::seconds(10));
      if (!m) break;
      benchmark::DoNotOptimize(m);
      ++n;
    }
    state.PauseTiming();
    if (!id || n != kRecords) state.SkipWithError("records missing");
    (*client)->disconnect();
    feed->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SocketToRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
