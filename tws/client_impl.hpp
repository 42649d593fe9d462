// The client's shared state: the socket, the reader thread and the routes
// from incoming messages to subscriptions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lodestar/tws/client.hpp"
#include "socket.hpp"

namespace lodestar::tws {

// Request ids start far above any order id, so an ERR_MSG id tells a
// request from an order.
inline constexpr int kRequestIdBase = 1 << 30;

template <class T>
using QueuePtr = std::shared_ptr<detail::Queue<T>>;

// Where the replies of one market-data request go.
struct MarketRoute {
  enum class Kind { Quotes, Depth, TickByTick };
  QueuePtr<MarketDataMessage> queue;
  Kind kind = Kind::Quotes;
  bool smart_depth = false;
  // Delayed data was in force when the request went out: 10089 is then an
  // advisory (delayed ticks may follow), otherwise it ends the request.
  bool delayed = false;
};

struct TwsClient::Impl {
  using RequestRoute =
      std::variant<QueuePtr<AccountSummaryRow>, QueuePtr<Pnl>, QueuePtr<ContractDetails>,
                   QueuePtr<ContractDescription>, QueuePtr<Execution>>;

  Impl(Socket s, FrameReader f, ConnectOptions o) : socket(std::move(s)), frames(std::move(f)) {
    options = o;
  }

  // Set once by connect, read-only afterwards.
  ConnectOptions options;
  int server_version = 0;
  std::string connection_time;
  int client_id = 0;

  Socket socket;
  FrameReader frames;  // owned by the connecting thread, then by the reader
  std::mutex write_mutex;
  std::thread reader;
  std::atomic<bool> connected{false};
  std::atomic<int> next_order_id{0};
  std::atomic<int> next_request_id{kRequestIdBase};

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable changed;  // accounts arrived, a slot freed, the connection ended
  std::vector<std::string> accounts;
  std::uint64_t accounts_generation = 0;
  std::uint64_t undecodable = 0;
  std::string last_decode_error;
  std::optional<TwsError> lost;  // why the connection ended
  std::map<int, RequestRoute> requests;
  int open_summaries = 0;
  QueuePtr<Position> positions;
  bool positions_taken = false;
  QueuePtr<OpenOrdersItem> open_orders;
  bool open_orders_taken = false;
  std::vector<QueuePtr<OrderUpdate>> order_streams;
  std::multimap<int, QueuePtr<CancelReply>> cancels;
  std::map<int, MarketRoute> market_routes;
  std::vector<QueuePtr<MarketDataMessage>> market_feeds;
  int market_data_type = 1;

  // Sends one framed message (serialised with other writers).
  TwsStatus send(const TwsResult<std::string>& message);
  TwsError not_connected();
  void start_reader(std::shared_ptr<Impl> self);
  void read_loop();
  // Routes a batch of messages under one hold of the mutex, in order.
  void dispatch(std::vector<IncomingMessage>& batch);
  void dispatch_locked(IncomingMessage&& message);
  // Ends the connection: closes the socket for reading, wakes the reader,
  // and ends every subscription with Disconnected and `why`.
  void close(TwsError why);
  void join_reader();
};

// Runs the handshake on a connected socket; leaves the reader thread to
// the caller.
TwsResult<std::shared_ptr<TwsClient::Impl>> handshake(Socket socket, int client_id,
                                                      const ConnectOptions& options);

}  // namespace lodestar::tws
