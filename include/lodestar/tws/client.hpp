// A TWS API client for Trader Workstation / IB Gateway at server version
// 176: one TCP connection, one reader thread that decodes every incoming
// message and routes it to the subscriptions waiting for it, and serialised
// writers. Held by std::shared_ptr; releasing the last reference (or
// disconnect()) closes the socket and ends every subscription with
// StreamEnd::Reason::Disconnected.
//
//   auto client = TwsClient::connect("127.0.0.1", 4002, 2001);
//   if (!client) return client.error().text;
//   auto sub = (*client)->request_positions();
//   while (auto p = sub->next(10s)) { ... }
//   if (!sub->ended()) ... timed out ...; else if (sub->error()) ... failed ...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lodestar/tws/error.hpp"
#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/subscription.hpp"
#include "lodestar/tws/wire.hpp"

namespace lodestar::tws {

struct ConnectOptions {
  // TCP connect.
  std::chrono::milliseconds connect_timeout{10'000};
  // From the hello to the server's version answer.
  std::chrono::milliseconds handshake_timeout{10'000};
  // From START_API until both the next valid id and the managed accounts
  // arrived (TWS may hold this while it asks its user to accept us).
  std::chrono::milliseconds ready_timeout{30'000};
  // How long a request waits for a taken slot: one positions request and one
  // open-orders snapshot at a time, at most two account summaries.
  std::chrono::milliseconds slot_wait{30'000};
  std::size_t max_message_size = kMaxMessageSize;
};

// Everything the order-update stream carries. ErrorMessage: errors and
// notices about orders (id = order id) and connection notices (id -1).
using OrderUpdate = std::variant<OrderStatus, OpenOrder, Execution, CommissionReport, ErrorMessage>;
// What an all-open-orders snapshot carries until OPEN_ORDER_END.
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus, ErrorMessage>;
// Replies to a cancel: statuses of that order and notices with its id.
using CancelReply = std::variant<OrderStatus, ErrorMessage>;

// TWS ended a market-data request (354 not subscribed, 309 too many depth
// requests, 200 unknown contract, ...): no more data comes on that id.
struct MarketDataEnded {
  int req_id = 0;
  TwsError error;  // Kind::Tws with TWS's code
};
// What a market-data feed carries: the replies of every request made on it,
// each with its request id. ErrorMessage: a notice about one request (id =
// request id) that does not end it (ErrorMessage::is_market_data_notice).
using MarketDataMessage =
    std::variant<TickPrice, TickSize, TickString, TickGeneric, TickReqParams, MarketDataType,
                 MarketDepth, TickByTick, ErrorMessage, MarketDataEnded>;

class MarketDataFeed;

class TwsClient {
 public:
  // Connects, runs the handshake (hello "v100..176", only 176 accepted),
  // sends START_API and waits until the next valid id and a non-empty
  // managed-accounts list arrived. Failure texts:
  //   "Connection refused (host:port)"                        Kind::Refused
  //   "connection reset by TWS during the handshake" [+ TWS error code and
  //     message when TWS sent one before closing]             Kind::ConnectionReset
  //   "timed out after N ms waiting for ..."                  Kind::TimedOut
  //   "TWS/IB Gateway too old: server version N, need 176 (TWS/IBG 10.19 or newer)"
  //   "unsupported server version N, need 176"                Kind::Version
  static TwsResult<std::shared_ptr<TwsClient>> connect(const std::string& host, std::uint16_t port,
                                                       int client_id,
                                                       const ConnectOptions& options = {});

  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const;
  const std::string& connection_time() const;
  int client_id() const;
  // False once the connection was lost or disconnect() was called.
  bool is_connected() const;

  // Messages that arrived but did not decode (skipped), and the error of
  // the latest one ("" when none).
  std::uint64_t undecodable_messages() const;
  std::string last_decode_error() const;

  // The account codes from the latest MANAGED_ACCTS (non-empty after connect).
  std::vector<std::string> managed_accounts() const;
  // Asks TWS again and waits for the answer.
  TwsResult<std::vector<std::string>> request_managed_accounts(
      std::chrono::milliseconds limit = kDefaultWait);

  // The next order id to use; advances the client's counter (atomic).
  int next_order_id();

  // ACCOUNT_SUMMARY rows until ACCOUNT_SUMMARY_END. TWS keeps the request
  // open after the end: cancel() (or releasing) sends the cancel. At most
  // two at a time; a third waits for a free slot up to slot_wait (Busy).
  TwsResult<Subscription<AccountSummaryRow>> request_account_summary(std::string_view group,
                                                                     std::string_view tags);
  // POSITION_DATA of every managed account until POSITION_END. One at a
  // time (a second waits up to slot_wait); cancel() sends CANCEL_POSITIONS.
  TwsResult<Subscription<Position>> request_positions();
  // Every open order of the login (OPEN_ORDER, ORDER_STATUS, notices) until
  // OPEN_ORDER_END. One at a time.
  TwsResult<Subscription<OpenOrdersItem>> request_all_open_orders();
  // Every order message from now on; no end marker. Several may be open.
  TwsResult<Subscription<OrderUpdate>> order_updates();
  // Account P&L updates, repeatedly; no end marker. cancel() sends CANCEL_PNL.
  TwsResult<Subscription<Pnl>> request_pnl(std::string_view account,
                                           std::string_view model_code = {});
  // CONTRACT_DATA records until CONTRACT_DATA_END. An unknown contract ends
  // with an error (code 200) instead.
  TwsResult<Subscription<ContractDetails>> request_contract_details(const Contract& contract);
  // EXECUTION_DATA of the executions matching the filter, until
  // EXECUTION_DATA_END. Executions pushed after a fill (id -1) still go to
  // order_updates().
  TwsResult<Subscription<Execution>> request_executions(const ExecutionFilter& filter = {});
  // The entries of the one SYMBOL_SAMPLES answer, then the end.
  TwsResult<Subscription<ContractDescription>> request_matching_symbols(std::string_view pattern);

  // Sends the order; replies arrive on order_updates(). Does not wait.
  TwsStatus place_order(int order_id, const Contract& contract, const Order& order);
  // Sends the cancel (no manual cancel time). The stream carries that
  // order's statuses and notices; it ends after a final status (Cancelled,
  // ApiCancelled, Filled, Inactive) or with TWS's error for the order id
  // (e.g. 10147 unknown order, 202 cancelled).
  TwsResult<Subscription<CancelReply>> cancel_order(int order_id);

  // The market data type for REQ_MKT_DATA requests sent from now on
  // (connection-wide; TWS sends no answer). 1 live (the type after connect),
  // 2 frozen, 3 delayed (live where subscribed), 4 delayed-frozen.
  TwsStatus request_market_data_type(int type);
  // A feed for market-data requests. It does not keep the client alive; it
  // ends (Disconnected) with the connection.
  TwsResult<std::unique_ptr<MarketDataFeed>> market_data_feed();

  // Closes the socket and ends every subscription. Later requests fail with
  // Kind::NotConnected. Idempotent.
  void disconnect();

  struct Impl;

 private:
  explicit TwsClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Market-data requests and their replies, multiplexed: one reader takes the
// ticks, book rows and prints of all its requests in arrival order. Request
// ids are never reused. Releasing the feed cancels every request still open.
class MarketDataFeed {
 public:
  struct State;
  explicit MarketDataFeed(std::shared_ptr<State> state);
  ~MarketDataFeed();
  MarketDataFeed(const MarketDataFeed&) = delete;
  MarketDataFeed& operator=(const MarketDataFeed&) = delete;

  // REQ_MKT_DATA (streaming). Returns the request id.
  TwsResult<int> request_market_data(const Contract& contract, std::string_view generic_ticks = {});
  // REQ_MKT_DEPTH: MARKET_DEPTH and MARKET_DEPTH_L2 rows.
  TwsResult<int> request_market_depth(const Contract& contract, int num_rows, bool smart_depth);
  // REQ_TICK_BY_TICK_DATA ("Last", "AllLast", "BidAsk", "MidPoint").
  TwsResult<int> request_tick_by_tick(const Contract& contract, std::string_view tick_type);
  // Sends the request's cancel message and drops its later replies. Nothing
  // is sent for a request TWS has ended already (or an unknown id).
  TwsStatus cancel(int req_id);

  // The next reply (of any request), waiting up to `limit`; nothing when
  // none arrived in time or the feed ended (see ended()).
  std::optional<MarketDataMessage> next(std::chrono::milliseconds limit);
  std::optional<MarketDataMessage> try_next();
  // The connection is gone and every reply has been read.
  bool ended() const;

 private:
  std::shared_ptr<State> state_;
};

// "host:port" or "[v6addr]:port" -> host and port (Invalid when malformed).
TwsResult<std::pair<std::string, std::uint16_t>> parse_address(std::string_view address);

}  // namespace lodestar::tws
