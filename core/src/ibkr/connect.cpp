// connect: open the TWS API session, pick the account, refuse live accounts
// unless allowed, take the first snapshots and open the two subscriptions the
// streamer reads.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {

namespace {

// The configured id plus this connection's offset, wrapping like the
// 32-bit arithmetic of the protocol rather than overflowing.
std::int32_t offset_client_id(std::int32_t configured) {
  // fetch_add hands each call the counter's previous value, so repeated connections in one process
  // use distinct ids. For example, a configured id of 100 with an offset of 2 gives 102.
  const std::int32_t offset = CLIENT_ID_OFFSET.fetch_add(1);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(configured) +
                                   static_cast<std::uint32_t>(offset));
}

}  // namespace

// The steps are: connect, list accounts, apply the live guard, take the snapshots, then open both
// streams. The first failure is returned as a config error, carrying the cause of the underlying
// error when there is one.
Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
  const DiagnosticSink& say = options.diagnostics;
  const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
  const std::int32_t client_id =
      offset_client_id(config.broker.client_id.value_or(kDefaultClientId));

  say(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));
  auto connected = options.connector(address, client_id);
  if (!connected) {
    const std::string& text = connected.error().payload();
    // The cause from the connector's error is carried over. The message names the address and
    // client id and adds any hint that matches the error text.
    return Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                     address, client_id, text, connect_hint(text)))
        .with_cause(connected.error().cause());
  }
  SharedGateway gateway = std::move(connected).value();
  say(fmt::format("[ibkr] connected successfully (server_version={})", gateway->server_version()));

  auto managed = gateway->managed_accounts();
  if (!managed) {
    return Error::config("Failed to get managed accounts: " + managed.error().payload())
        .with_cause(managed.error().cause());
  }
  const std::vector<std::string>& codes = *managed;
  if (codes.empty()) return Error::config("No managed accounts returned by TWS");

  // The configured account is used only if the gateway lists it. Otherwise the first listed code
  // is taken without any notice.
  std::string current = codes.front();
  if (config.account.id &&
      std::find(codes.begin(), codes.end(), *config.account.id) != codes.end()) {
    current = *config.account.id;
  }

  AppState state;
  std::vector<Account> accounts;
  accounts.reserve(codes.size());
  for (const std::string& code : codes) accounts.push_back(account_from_ibkr(code));
  // Accounts are built from their codes alone, so paper_money comes from the code-prefix rule in
  // account_from_ibkr.
  state.apply(event::AccountsUpdated{std::move(accounts), account_from_ibkr(current)});

  // Before any snapshot request: a refused account must see no traffic.
  if (!config.account.allow_live && state.current_account &&
      state.current_account->paper_money != true) {
    return Error::live_account_guard(state.current_account->id, state.current_account->paper_money);
  }

  // An empty snapshot is not applied at all. A missing account summary is skipped the same way.
  if (auto positions = fetch_positions(*gateway, current, say); !positions.empty()) {
    state.apply(event::PositionsSnapshot{current, std::move(positions)});
  }
  if (auto orders = fetch_open_orders(*gateway, say); !orders.empty()) {
    state.apply(event::OrdersSnapshot{current, std::move(orders)});
  }
  if (auto metrics = fetch_account_summary(*gateway, current)) {
    state.apply(event::AccountMetricsUpdated{current, std::move(*metrics)});
  }

  // Both streams must start before the session is built. If either fails, the connect fails and
  // the snapshots already gathered are discarded.
  auto order_updates = gateway->order_updates();
  if (!order_updates) {
    return Error::config("Failed to start order update stream: " + order_updates.error().payload())
        .with_cause(order_updates.error().cause());
  }
  auto pnl = gateway->account_pnl(current, "");
  if (!pnl) {
    return Error::config("Failed to start P&L stream: " + pnl.error().payload())
        .with_cause(pnl.error().cause());
  }

  // The handle and the streamer share the same shutdown flag, and the streamer also holds the
  // handle.
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto handle =
      std::make_shared<IbkrHandle>(shutdown, std::move(gateway), current, say, options.market_data);
  BrokerSession session;
  session.state = std::move(state);
  session.handle = handle;
  session.streamer =
      std::make_unique<IbkrStreamer>(std::move(order_updates).value(), std::move(pnl).value(),
                                     handle, std::move(shutdown), options.timings);
  return session;
}

}  // namespace lodestar::ibkr
