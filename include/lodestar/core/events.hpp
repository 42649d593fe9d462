// Everything a broker pushes on its own initiative reaches the program as a
// BrokerEvent. The variant order is part of the contract (printed as its number).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lodestar/core/types.hpp"

namespace lodestar {

struct DepthVenue {
  std::string venue;
  std::int64_t size = 0;
  bool operator==(const DepthVenue&) const = default;
};

struct DepthLevel {
  double price = 0;
  std::int64_t size = 0;
  std::vector<DepthVenue> venues;
  bool operator==(const DepthLevel&) const = default;
};

using RouteMap = std::map<std::string, std::map<std::string, std::string>>;
using SettingsMap = std::map<std::string, std::string>;

namespace event {
struct AccountsUpdated {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetricsUpdated {
  std::string account_id;
  AccountMetrics metrics;
};
struct OrdersSnapshot {
  std::string account_id;
  std::vector<Order> orders;
};
struct PositionsSnapshot {
  std::string account_id;
  std::vector<Position> positions;
};
struct InstrumentsUpdated {
  std::vector<Instrument> instruments;
};
struct QuoteUpdated {
  PriceQuote quote;
};
struct ShortLocateDestinationsUpdated {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdated {
  ShortLocateRequest request;
};
struct OrderRejected {
  std::string code;
  std::string symbol;
  std::string reason;
};
struct DepthUpdated {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
};
struct TimeAndSaleTrade {
  std::string symbol;
  std::string exchange_code;
  std::int64_t time = 0;
  double price = 0;
  double size = 0;
};
struct DefaultRoutesUpdated {
  RouteMap routes;
};
struct UserSettingsUpdated {
  SettingsMap settings;
};
struct StreamIdle {};
// Which kind of market data flows for a symbol: "live", "frozen", "delayed" or
// "delayed-frozen". Sent by brokers that may fall back from live data.
struct MarketDataTypeChanged {
  std::string symbol;
  std::string type;
};
}  // namespace event

using BrokerEvent =
    std::variant<event::AccountsUpdated, event::AccountSwitched, event::AccountMetricsUpdated,
                 event::OrdersSnapshot, event::PositionsSnapshot, event::InstrumentsUpdated,
                 event::QuoteUpdated, event::ShortLocateDestinationsUpdated,
                 event::ShortLocateUpdated, event::OrderRejected, event::DepthUpdated,
                 event::TimeAndSaleTrade, event::DefaultRoutesUpdated, event::UserSettingsUpdated,
                 event::StreamIdle, event::MarketDataTypeChanged>;

}  // namespace lodestar
