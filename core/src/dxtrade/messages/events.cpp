// Message-to-event translation: what the rest of the program sees of a
// platform message.
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {
namespace {

// Depth subscriptions also bring "COMPOSITE_REGIONAL" books; only these become events.
constexpr std::string_view kDepthModel = "ORDER";

// Moves wire ladder levels into DepthLevel values, keeping level order. Each venue keeps its
// exchange code and size.
std::vector<DepthLevel> depth_levels(std::vector<LadderLevelWire>&& levels) {
  std::vector<DepthLevel> out;
  out.reserve(levels.size());
  for (LadderLevelWire& level : levels) {
    DepthLevel depth{level.price, level.size, {}};
    depth.venues.reserve(level.market_maker_t_os.size());
    for (LadderExchangeWire& venue : level.market_maker_t_os) {
      depth.venues.push_back(DepthVenue{std::move(venue.exchange_code), venue.size});
    }
    out.push_back(std::move(depth));
  }
  return out;
}

// Quotes, Trades and Summaries all arrive here, and each quote becomes its own QuoteUpdated event,
// in order. An empty list gives no events.
std::vector<BrokerEvent> one_event_per_quote(std::vector<PriceQuote>&& quotes) {
  std::vector<BrokerEvent> events;
  events.reserve(quotes.size());
  for (PriceQuote& quote : quotes) events.emplace_back(event::QuoteUpdated{std::move(quote)});
  return events;
}

// Wraps one event in a vector, for message types that always yield exactly one event.
template <class T>
std::vector<BrokerEvent> single(T&& event) {
  std::vector<BrokerEvent> events;
  events.emplace_back(std::forward<T>(event));
  return events;
}

// Visitor over the message alternatives, each taken as an rvalue so payloads are moved into
// events. Each overload returns zero or more events.
struct ToEvents {
  std::vector<BrokerEvent> operator()(msg::Accounts&& m) const {
    // An AccountsUpdated is produced even when no accounts are listed. current stays unset unless
    // the message carried a current account.
    event::AccountsUpdated updated;
    updated.accounts.reserve(m.body.available_accounts.size());
    for (DxTradeAccount& account : m.body.available_accounts) {
      updated.accounts.push_back(std::move(account).into_normalized());
    }
    if (m.body.current_account) {
      updated.current = std::move(*m.body.current_account).into_normalized();
    }
    return single(std::move(updated));
  }
  std::vector<BrokerEvent> operator()(msg::AccountSwitched&& m) const {
    return single(event::AccountSwitched{std::move(m.account_id)});
  }
  std::vector<BrokerEvent> operator()(msg::AccountMetrics&& m) const {
    return single(event::AccountMetricsUpdated{std::move(m.account_id), std::move(m.metrics)});
  }
  std::vector<BrokerEvent> operator()(msg::Orders&& m) const {
    return single(event::OrdersSnapshot{std::move(m.account_id), std::move(m.orders)});
  }
  std::vector<BrokerEvent> operator()(msg::Positions&& m) const {
    return single(event::PositionsSnapshot{std::move(m.account_id), std::move(m.positions)});
  }
  std::vector<BrokerEvent> operator()(msg::Instruments&& m) const {
    return single(event::InstrumentsUpdated{std::move(m.instruments)});
  }
  std::vector<BrokerEvent> operator()(msg::Quotes&& m) const {
    return one_event_per_quote(std::move(m.quotes));
  }
  std::vector<BrokerEvent> operator()(msg::Trades&& m) const {
    return one_event_per_quote(std::move(m.quotes));
  }
  std::vector<BrokerEvent> operator()(msg::Summaries&& m) const {
    return one_event_per_quote(std::move(m.quotes));
  }
  std::vector<BrokerEvent> operator()(msg::ShortLocateDestinations&& m) const {
    return single(event::ShortLocateDestinationsUpdated{std::move(m.destinations)});
  }
  std::vector<BrokerEvent> operator()(msg::ShortLocateUpdate&& m) const {
    return single(event::ShortLocateUpdated{std::move(m.request)});
  }
  std::vector<BrokerEvent> operator()(msg::ShortLocateOrders&& m) const {
    std::vector<BrokerEvent> events;
    events.reserve(m.requests.size());
    for (ShortLocateRequest& request : m.requests) {
      events.emplace_back(event::ShortLocateUpdated{std::move(request)});
    }
    return events;
  }
  std::vector<BrokerEvent> operator()(msg::DefaultRoutes&& m) const {
    return single(event::DefaultRoutesUpdated{std::move(m.routes)});
  }
  std::vector<BrokerEvent> operator()(msg::UserSettings&& m) const {
    return single(event::UserSettingsUpdated{std::move(m.settings)});
  }
  // One DepthUpdated per book whose model filter is "ORDER". A message carrying only other books,
  // such as composite regional ones, yields no events.
  std::vector<BrokerEvent> operator()(msg::Ladder&& m) const {
    std::vector<BrokerEvent> events;
    for (LadderBookWire& book : m.books) {
      if (book.order_book_symbol.model_filter != kDepthModel) continue;
      events.emplace_back(event::DepthUpdated{std::move(book.order_book_symbol.symbol),
                                              depth_levels(std::move(book.bids)),
                                              depth_levels(std::move(book.asks))});
    }
    return events;
  }
  std::vector<BrokerEvent> operator()(msg::TimeAndSale&& m) const {
    std::vector<BrokerEvent> events;
    for (TimeAndSaleSymbolWire& record : m.symbols) {
      for (TimeAndSaleEntryWire& entry : record.list) {
        // The symbol is copied rather than moved because every entry of the record shares it. A
        // missing exchange code becomes an empty string.
        events.emplace_back(event::TimeAndSaleTrade{
            record.symbol, std::move(entry.exchange_code).value_or(std::string()), entry.time,
            entry.price, entry.size});
      }
    }
    return events;
  }
  std::vector<BrokerEvent> operator()(msg::OrderRejectReasons&& m) const {
    // One OrderRejected per rejection, in the order received.
    std::vector<BrokerEvent> events;
    events.reserve(m.rejections.size());
    for (OrderRejection& r : m.rejections) {
      events.emplace_back(
          event::OrderRejected{std::move(r.order_code), std::move(r.symbol), std::move(r.reason)});
    }
    return events;
  }
  // Undecoded messages produce no events.
  std::vector<BrokerEvent> operator()(msg::Unknown&&) const { return {}; }
};

}  // namespace

// Consumes the wire account. The JSON id becomes text through value_to_string, so a numeric id
// 12345 gives "12345" and a null id gives "".
Account DxTradeAccount::into_normalized() && {
  Account account;
  account.id = value_to_string(id);
  account.account_code = std::move(account_code);
  account.cash_type = std::move(cash_type);
  account.trade_asset_types = std::move(trade_asset_types);
  account.currency = std::move(currency);
  account.paper_money = paper_money;
  return account;
}

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
  // std::visit would throw bad_variant_access on a valueless variant, so such a message yields no
  // events instead.
  if (message.valueless_by_exception()) return {};
  return std::visit(ToEvents{}, std::move(message));
}

}  // namespace lodestar::dxtrade
