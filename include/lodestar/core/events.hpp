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

// One execution: a fill, or part of one.
struct Fill {
  std::string exec_id;   // empty when derived from an order's filled quantity
  std::string order_id;  // may name an order this program never saw
  std::string symbol;
  std::string side;  // "BUY" / "SELL"
  double quantity = 0;
  std::optional<double> price;
  bool operator==(const Fill&) const = default;
};

// What is known about the broker's own link while the session stays up.
struct LinkStatus {
  bool servers_lost = false;    // TWS lost IB's servers (1100): data frozen, orders not routed
  bool data_farm_down = false;  // a market data farm is broken: quotes stale
  bool operator==(const LinkStatus&) const = default;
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
// Values absent from `quote` keep what was known, except a side the broker
// says is gone (IBKR's price -1): that one is forgotten.
struct QuoteUpdated {
  PriceQuote quote;
  bool bid_withdrawn = false;
  bool ask_withdrawn = false;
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
// The broker's link changed (IBKR's 1100/1101/1102 and data-farm notices).
struct LinkStatusChanged {
  LinkStatus status;
};
// Executions of the day as the broker lists them (IBKR: read at start, then
// each one as it happens); kept so a later gap can tell what is new.
struct FillsUpdated {
  std::vector<Fill> fills;
};
// After a gap (a reconnection, or TWS's link restored): what filled or was
// cancelled meanwhile, found by comparing what was known with what was read
// again.
struct WhileDisconnected {
  std::vector<Fill> fills;
  std::vector<Order> cancelled;  // working before, cancelled or rejected since
  std::vector<Order> ended;      // working before, no longer listed, no fill seen
};
}  // namespace event

using BrokerEvent =
    std::variant<event::AccountsUpdated, event::AccountSwitched, event::AccountMetricsUpdated,
                 event::OrdersSnapshot, event::PositionsSnapshot, event::InstrumentsUpdated,
                 event::QuoteUpdated, event::ShortLocateDestinationsUpdated,
                 event::ShortLocateUpdated, event::OrderRejected, event::DepthUpdated,
                 event::TimeAndSaleTrade, event::DefaultRoutesUpdated, event::UserSettingsUpdated,
                 event::StreamIdle, event::MarketDataTypeChanged, event::LinkStatusChanged,
                 event::WhileDisconnected, event::FillsUpdated>;

}  // namespace lodestar
