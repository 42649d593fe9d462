/*
 * Folds broker events into AppState: apply hands each BrokerEvent to Folder through std::visit,
 * and Folder has one handler per event kind that edits the state in place, moving data out of the
 * event. Positions and orders belong to the current account. Snapshots that arrive before any
 * account is current are buffered per account and taken when AccountsUpdated names that account.
 * Metrics are cached per account so a switch can show the last known values at once. Instruments,
 * quotes, short locates and fills are merged into existing entries instead of replacing whole
 * lists.
 */
#include "lodestar/core/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "lodestar/core/debug.hpp"

namespace lodestar {

namespace {

// Gives nullopt when there is no id or nothing is cached for it; otherwise a copy of the cached
// metrics.
std::optional<AccountMetrics> cached_metrics(const AppState& s,
                                             const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = s.metrics_by_account.find(*id);
  if (it == s.metrics_by_account.end()) return std::nullopt;
  return it->second;
}

// Positions often arrive with only an instrument id; the symbol comes from the
// instrument list when it is already known.
void fill_symbols(const std::vector<Instrument>& instruments, std::vector<Position>& positions) {
  // Only positions lacking a symbol but holding an instrument id are touched. The first instrument
  // with that id supplies the symbol, which may itself be absent.
  for (auto& p : positions) {
    if (p.symbol || !p.position_key || !p.position_key->instrument_id) continue;
    const std::string& id = *p.position_key->instrument_id;
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.id == id; });
    if (it != instruments.end()) p.symbol = it->symbol;
  }
}

// Positions/orders: buffered per account until the current account is known,
// taken for the current account, discarded for any other.
template <class T>
void apply_snapshot(AppState& s, std::string account_id, std::vector<T> items,
                    std::map<std::string, std::vector<T>>& pending, std::vector<T>& current,
                    void (*prepare)(const AppState&, std::vector<T>&)) {
  // With no current account, a snapshot for a named account replaces any earlier buffer for that
  // account. Otherwise is_current_account decides: with no current account an unnamed snapshot is
  // taken directly, and with one, only a matching non-empty id is taken. Everything else is
  // dropped. Example: with A current, a snapshot for B is discarded and one for A replaces the
  // list.
  if (!s.current_account && !account_id.empty()) {
    pending.insert_or_assign(std::move(account_id), std::move(items));
  } else if (s.is_current_account(account_id)) {
    // prepare runs only on items taken now; buffered positions get their symbols when
    // AccountsUpdated takes them.
    if (prepare) prepare(s, items);
    current = std::move(items);
  }
}

// Each handler takes its event by non-const reference and may move fields out of it into the
// state.
class Folder {
 public:
  explicit Folder(AppState& s) : s_(s) {}

  void operator()(event::AccountsUpdated& e) {
    const auto old_id = s_.current_account_id();
    const auto new_id = e.current ? std::optional<std::string>(e.current->id) : std::nullopt;
    debug_print(fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}\n",
                            debug_optional(old_id), debug_optional(new_id), e.accounts.size()));
    // On a change of account, metrics come from the cache (or become empty) and both lists are
    // cleared before the new account is stored. When the id stays the same, the lists are kept.
    if (new_id != old_id) {
      s_.metrics = cached_metrics(s_, new_id);
      s_.positions.clear();
      s_.orders.clear();
      debug_print(
          fmt::format("[state] Account changed — metrics_cached={}\n", s_.metrics.has_value()));
    }
    s_.current_account = std::move(e.current);
    s_.accounts = std::move(e.accounts);
    // Without a current account nothing buffered can be taken, and the buffers stay.
    if (!s_.current_account) return;

    const std::string& id = s_.current_account->id;
    // extract removes the buffer, so it is applied once, while buffers for other accounts remain.
    // Symbols are filled here from the current instrument list.
    if (auto node = s_.pending_positions.extract(id)) {
      fill_symbols(s_.instruments, node.mapped());
      debug_print(fmt::format("[state] Applying {} buffered positions for account {}\n",
                              node.mapped().size(), id));
      s_.positions = std::move(node.mapped());
    }
    if (auto node = s_.pending_orders.extract(id)) {
      debug_print(fmt::format("[state] Applying {} buffered orders for account {}\n",
                              node.mapped().size(), id));
      s_.orders = std::move(node.mapped());
    }
  }

  void operator()(event::AccountSwitched& e) {
    const auto old_id = s_.current_account_id();
    debug_print(fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}\n", debug_optional(old_id),
                            e.account_id));
    auto found = std::find_if(s_.accounts.begin(), s_.accounts.end(),
                              [&](const Account& a) { return a.id == e.account_id; });
    // An id not in the accounts list leaves all state unchanged.
    if (found == s_.accounts.end()) {
      debug_print(fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list\n",
                              e.account_id));
      return;
    }
    const bool same = old_id == e.account_id;
    s_.current_account = *found;
    // Metrics are reloaded from the cache even for the same account, so with no cached entry they
    // become empty. The pending buffers are not consulted here.
    s_.metrics = cached_metrics(s_, e.account_id);
    if (!same) {
      s_.positions.clear();
      s_.orders.clear();
    }
    debug_print(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}\n",
                            e.account_id, same, s_.metrics.has_value()));
  }

  void operator()(event::AccountMetricsUpdated& e) {
    // With no current account this is true, so metrics are shown even before any account is known.
    const bool matches = s_.is_current_account(e.account_id);
    debug_print(fmt::format("[state] ACCOUNT_METRICS accountId={} current={} matches={}\n",
                            debug_quoted(e.account_id), debug_optional(s_.current_account_id()),
                            matches));
    // Cached under any non-empty id, including other accounts. This copies e.metrics before it is
    // moved below, so the two steps cannot swap.
    if (!e.account_id.empty()) s_.metrics_by_account.insert_or_assign(e.account_id, e.metrics);
    if (matches) {
      debug_print(fmt::format(
          "[state] Metrics values: equity={} bp={} openPl={} dayRpl={}\n",
          debug_optional(e.metrics.equity), debug_optional(e.metrics.stock_buying_power),
          debug_optional(e.metrics.open_pl), debug_optional(e.metrics.day_closed_pl)));
      s_.metrics = std::move(e.metrics);
    }
  }

  void operator()(event::PositionsSnapshot& e) {
    apply_snapshot<Position>(
        s_, std::move(e.account_id), std::move(e.positions), s_.pending_positions, s_.positions,
        [](const AppState& s, std::vector<Position>& p) { fill_symbols(s.instruments, p); });
  }

  void operator()(event::OrdersSnapshot& e) {
    apply_snapshot<Order>(s_, std::move(e.account_id), std::move(e.orders), s_.pending_orders,
                          s_.orders, nullptr);
  }

  void operator()(event::InstrumentsUpdated& e) {
    for (auto& instrument : e.instruments) {
      debug_print(fmt::format("[state] INSTRUMENT sym={} additionalFields={}\n",
                              debug_optional(instrument.symbol),
                              debug_optional(instrument.additional_fields)));
      auto it = std::find_if(s_.instruments.begin(), s_.instruments.end(),
                             [&](const Instrument& i) { return i.symbol == instrument.symbol; });
      // A stored instrument with the same symbol is replaced whole, otherwise the new one is
      // appended. Positions already stored are not refilled with symbols here.
      if (it != s_.instruments.end()) {
        *it = std::move(instrument);
      } else {
        s_.instruments.push_back(std::move(instrument));
      }
    }
  }

  void operator()(event::QuoteUpdated& e) {
    const PriceQuote& q = e.quote;
    debug_print(fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}\n", q.symbol,
                            debug_optional(q.bid), debug_optional(q.ask), debug_optional(q.last)));
    // The entry is created on first sight of a symbol, and the fields below merge into it.
    auto [it, created] = s_.quotes.try_emplace(q.symbol);
    PriceQuote& stored = it->second;
    if (created) stored.symbol = q.symbol;
    // Updates are partial: an absent value never erases a known one, but a
    // withdrawn side must not stay to be priced from.
    if (q.bid) stored.bid = q.bid;
    // The withdrawal is checked after the new value, so it wins even when the same update carries
    // a price. Example: with bid 10 stored, an update without bid keeps 10, and one with
    // bid_withdrawn clears it.
    if (e.bid_withdrawn) stored.bid.reset();
    if (q.ask) stored.ask = q.ask;
    if (e.ask_withdrawn) stored.ask.reset();
    if (q.last) stored.last = q.last;
    if (q.timestamp) stored.timestamp = q.timestamp;
    if (q.volume) stored.volume = q.volume;
  }

  void operator()(event::ShortLocateDestinationsUpdated& e) {
    debug_print(fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}\n", debug_list(e.destinations)));
    s_.short_locate_destinations = std::move(e.destinations);
  }

  void operator()(event::ShortLocateUpdated& e) {
    ShortLocateRequest& r = e.request;
    debug_print(fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}\n", r.id,
                            r.symbol, to_string(r.status)));
    auto it = std::find_if(s_.short_locates.begin(), s_.short_locates.end(),
                           [&](const ShortLocateRequest& x) { return x.id == r.id; });
    // A request with a known id replaces the stored one; otherwise it is appended.
    if (it != s_.short_locates.end()) {
      *it = std::move(r);
    } else {
      s_.short_locates.push_back(std::move(r));
    }
  }

  void operator()(event::OrderRejected& e) {
    debug_print(fmt::format("[state] ORDER_REJECTION: code={} symbol={} reason={}\n", e.code,
                            e.symbol, e.reason));
    for (auto& o : s_.orders) {
      // An empty code or symbol disables that kind of match. The symbol match only touches orders
      // already marked REJECTED, and every matching order gets the reason, not just the first.
      const bool by_code = !e.code.empty() && (o.order_code == e.code || o.order_id == e.code);
      const bool by_symbol =
          !e.symbol.empty() && o.instrument == e.symbol && o.status == "REJECTED";
      if (by_code || by_symbol) o.reject_reason = e.reason;
    }
  }

  void operator()(event::DefaultRoutesUpdated& e) {
    debug_print(fmt::format("[state] DEFAULT_ROUTES: {}\n", debug_map(e.routes)));
    s_.default_routes = std::move(e.routes);
  }

  void operator()(event::UserSettingsUpdated& e) {
    debug_print(fmt::format("[state] USER_SETTINGS: {} keys\n", e.settings.size()));
    s_.user_settings = std::move(e.settings);
  }

  // These events leave the state unchanged.
  void operator()(event::DepthUpdated&) {}
  void operator()(event::TimeAndSaleTrade&) {}
  void operator()(event::StreamIdle&) {}
  void operator()(event::MarketDataTypeChanged& e) {
    // Creates or overwrites the entry for this symbol.
    s_.market_data_types[e.symbol] = std::move(e.type);
  }
  void operator()(event::LinkStatusChanged& e) { s_.link = e.status; }
  // The orders and positions come again in their own snapshots.
  void operator()(event::WhileDisconnected&) {}
  void operator()(event::FillsUpdated& e) {
    for (Fill& f : e.fills) {
      // Each fill is checked against stored fills, including those pushed earlier in the same
      // batch. Example: a batch of X, X and an empty id stores X once plus the empty one, since an
      // empty exec_id is always appended.
      const bool known =
          !f.exec_id.empty() && std::any_of(s_.fills.begin(), s_.fills.end(),
                                            [&](const Fill& k) { return k.exec_id == f.exec_id; });
      if (!known) s_.fills.push_back(std::move(f));
    }
  }

 private:
  AppState& s_;
};

}  // namespace

// The event is taken by value because the handlers move out of it; Folder holds only a reference
// to this state.
void AppState::apply(BrokerEvent event) {
  std::visit(Folder(*this), event);
}

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

bool AppState::is_current_account(const std::string& id) const {
  // With no current account every id, even an empty one, counts as current; this is what lets
  // early snapshots and metrics through. Once an account is set, an empty id never matches.
  if (!current_account) return true;
  if (id.empty()) return false;
  return id == current_account->id;
}

bool AppState::has_user_route() const {
  if (!current_account) return false;
  // For account id A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK"; only its presence is checked, not
  // its value.
  return user_settings.contains(fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", current_account->id));
}

}  // namespace lodestar
