// The broker-neutral picture of one trading session, built by folding
// BrokerEvents into it. Single owner; no locking inside.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/events.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar {

struct AppState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;
  std::string connection_status = "Disconnected";
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locates;
  std::optional<Account> current_account;
  std::map<std::string, PriceQuote> quotes;
  // Symbol -> market data type, for symbols whose broker said which kind flows.
  std::map<std::string, std::string> market_data_types;
  LinkStatus link;          // the broker's own link (IBKR: TWS to IB's servers, data farms)
  std::vector<Fill> fills;  // the day's executions as listed (brokers that list them)
  std::map<std::string, AccountMetrics> metrics_by_account;
  RouteMap default_routes;
  SettingsMap user_settings;
  std::map<std::string, std::vector<Position>> pending_positions;
  std::map<std::string, std::vector<Order>> pending_orders;
  bool connected = false;

  // Never fails, never blocks. "[state] ..." diagnostics go to standard error
  // when debug_enabled().
  void apply(BrokerEvent event);

  std::optional<std::string> current_account_id() const;
  bool is_current_account(const std::string& id) const;
  // Whether user_settings holds "DEFAULT_ORDER_ROUTE_{account} STOCK".
  bool has_user_route() const;
};

}  // namespace lodestar
