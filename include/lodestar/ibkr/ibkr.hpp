// The IBKR adapter: connect through the TWS API, the handle of the session,
// the snapshot fetches and the streamer threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lodestar/core/broker.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/ibkr/contract_cache.hpp"
#include "lodestar/ibkr/gateway.hpp"
#include "lodestar/ibkr/market_data.hpp"

namespace lodestar::ibkr {

inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr std::int32_t kDefaultClientId = 2001;

// Added to the configured client id by every connect of the process (0 for the
// first), so several connections of one process use distinct ids.
extern std::atomic<std::int32_t> CLIENT_ID_OFFSET;

// Where the adapter's "[ibkr] ..." lines go: one call per line, without the
// newline. The default writes the line to standard error in one write.
using DiagnosticSink = std::function<void(std::string_view line)>;
void stderr_sink(std::string_view line);

// Opens a TWS API session; the error's payload is the client's own text.
using GatewayConnector =
    std::function<Result<SharedGateway>(const std::string& address, std::int32_t client_id)>;
// Time limits of the TWS socket client: TCP connect, handshake reply,
// readiness (next valid id and accounts), and each wait for a reply (or for a
// busy request slot). An unresponsive gateway fails or ends a request instead
// of hanging it.
struct TwsLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds handshake{10'000};
  std::chrono::milliseconds ready{30'000};
  std::chrono::milliseconds reply{30'000};
};
// The TWS socket client with these limits.
GatewayConnector tws_connector(TwsLimits limits = {});
// The TWS socket client with the default limits.
Result<SharedGateway> connect_tws(const std::string& address, std::int32_t client_id);

// Pauses of the streamer threads; the defaults are the production values.
struct StreamTimings {
  std::chrono::milliseconds poll_tick{1000};  // the polling thread checks the flag this often
  int ticks_per_poll = 10;                    // and polls positions every this many ticks
  std::chrono::milliseconds order_idle{100};  // order-stream sleep when nothing is queued
};

struct ConnectOptions {
  GatewayConnector connector = connect_tws;
  DiagnosticSink diagnostics = stderr_sink;
  StreamTimings timings;
  MarketDataLimits market_data;
};

class IbkrHandle : public BrokerHandle {
 public:
  IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown, SharedGateway client,
             std::string account_id, DiagnosticSink diagnostics = stderr_sink,
             MarketDataLimits market_data = {});

  Result<std::string> place_order(const NewOrder& order) override;
  // PLACE_ORDER again with the same order id; TWS answers with OPEN_ORDER and
  // ORDER_STATUS carrying the new values. A 321 on a modify is a notice: the
  // order stays working at its old values.
  Result<std::string> modify_order(const std::string& order_id, const NewOrder& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Status switch_account(const std::string& account_id) override;
  // The sets are kept here; the streamer's market-data thread makes TWS
  // stream them (a set given before start flows once it runs).
  Status subscribe_quotes(const std::vector<std::string>& symbols) override;
  Status subscribe_depth(const std::vector<std::string>& add,
                         const std::vector<std::string>& remove) override;
  Status subscribe_timeandsale(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  std::string broker_name() const override { return "ibkr"; }
  void disconnect() override;
  bool streams_market_data() const override { return true; }
  // Its close_position always fails: positions are closed with orders.
  bool closes_positions() const override { return false; }
  bool modifies_orders() const override { return true; }

  // Another reference to the client, or ConfigError "IBKR client disconnected".
  Result<SharedGateway> client();
  std::string account_id() const;
  const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
  const DiagnosticSink& diagnostics() const { return diagnostics_; }
  MarketDataWanted& market_data_wanted() { return wanted_; }
  // Contract details by symbol, looked up once per session: instrument info
  // and the market-data thread share it.
  ContractCache& contracts() { return *contracts_; }

 private:
  std::shared_ptr<std::atomic<bool>> shutdown_;
  std::mutex client_mutex_;
  SharedGateway client_;
  mutable std::shared_mutex account_mutex_;
  std::string account_id_;
  DiagnosticSink diagnostics_;
  MarketDataWanted wanted_;
  // Last: its look-ups (which use the client) end before the rest goes.
  std::unique_ptr<ContractCache> contracts_;
};

// Starts the polling thread (whose handle start returns), which starts the
// order-stream, P&L and market-data threads. After disconnect the polling
// thread ends only once the other three have: joining it joins them all.
class IbkrStreamer : public BrokerStreamer {
 public:
  IbkrStreamer(std::unique_ptr<OrderUpdateStream> order_updates,
               SubscriptionPtr<PnlUpdate> pnl_updates, std::shared_ptr<IbkrHandle> handle,
               std::shared_ptr<std::atomic<bool>> shutdown, StreamTimings timings = {});
  Result<std::pair<EventReceiver, std::thread>> start() && override;

 private:
  std::unique_ptr<OrderUpdateStream> order_updates_;
  SubscriptionPtr<PnlUpdate> pnl_updates_;
  std::shared_ptr<IbkrHandle> handle_;
  std::shared_ptr<std::atomic<bool>> shutdown_;
  StreamTimings timings_;
};

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options = {});

// Snapshots. None fails its caller: a request that cannot be sent yields an
// empty result (positions and orders say so on the diagnostic sink).
std::optional<AccountMetrics> fetch_account_summary(Gateway& client, const std::string& account_id);
std::vector<Position> fetch_positions(Gateway& client, const std::string& account_id,
                                      const DiagnosticSink& diagnostics = stderr_sink);
std::vector<Order> fetch_open_orders(Gateway& client,
                                     const DiagnosticSink& diagnostics = stderr_sink);

}  // namespace lodestar::ibkr
