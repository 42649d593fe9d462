/*
 * Drives AppState::apply with broker events and checks both the resulting fields and, through
 * captured stderr, the "[state]" debug lines it prints. Small builders make accounts, orders,
 * positions, instruments and metrics with only the fields under test. The tests cover buffering of
 * snapshots until a current account is known, per-account metric caching, account changes and
 * switches, quote merging, instrument and short-locate upserts, rejection matching and the account
 * queries.
 */
#include "lodestar/core/state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lodestar/core/debug.hpp"

namespace lodestar {
namespace {

// The "[state]" lines are part of what is checked here; the switch is read
// once, so it is set before any test runs.
const bool kDebugSwitchedOn = [] { return ::setenv("LODESTAR_DEBUG", "1", 1) == 0; }();

Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

// The defaults give a working AAPL order, which the rejection test relies on when matching by
// symbol.
Order order(std::string id, std::string instrument = "AAPL", std::string status = "WORKING") {
  Order o;
  o.order_id = std::move(id);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  return o;
}

// The key carries only the instrument id, which is what a buffered position is matched on to pick
// up a symbol from a known instrument.
Position position(std::optional<std::string> instrument_id, std::optional<std::string> symbol) {
  Position p;
  p.position_key = PositionKey{std::move(instrument_id), std::nullopt};
  p.symbol = std::move(symbol);
  return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  return i;
}

AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

// Applies one event and returns what it printed.
std::string apply_logged(AppState& s, BrokerEvent e) {
  // The debug lines go to stderr, so GoogleTest's capture wraps exactly one apply call.
  testing::internal::CaptureStderr();
  s.apply(std::move(e));
  return testing::internal::GetCapturedStderr();
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
  std::vector<std::string> ids;
  // Orders without an id show as "?" so the id lists can still be compared.
  for (const auto& o : orders) ids.push_back(o.order_id.value_or("?"));
  return ids;
}

TEST(AppState, BuffersSnapshotsUntilTheCurrentAccountIsKnown) {
  // The expected log text below needs the debug switch; this fails first if setenv did not
  // succeed.
  ASSERT_TRUE(kDebugSwitchedOn);
  AppState s;
  // With no current account yet, snapshots naming an account are held in per-account buffers
  // instead of replacing orders or positions.
  s.apply(event::InstrumentsUpdated{{instrument("991", "AAPL")}});
  s.apply(event::OrdersSnapshot{"A", {order("1"), order("2")}});
  s.apply(event::OrdersSnapshot{"B", {order("3")}});
  s.apply(
      event::PositionsSnapshot{"A", {position("991", std::nullopt), position("5", std::nullopt)}});
  EXPECT_TRUE(s.orders.empty());
  EXPECT_TRUE(s.positions.empty());

  // Naming A current flushes A's buffers, positions before orders as the log shows, while the
  // buffer for B is left in place.
  const std::string log =
      apply_logged(s, event::AccountsUpdated{{account("A"), account("B")}, account("A")});
  EXPECT_EQ(log,
            "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
            "[state] Account changed — metrics_cached=false\n"
            "[state] Applying 2 buffered positions for account A\n"
            "[state] Applying 2 buffered orders for account A\n");
  EXPECT_EQ(order_ids(s.orders), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL") << "symbol filled from the known instrument";
  EXPECT_EQ(s.positions[1].symbol, std::nullopt) << "unknown instrument keeps no symbol";
  EXPECT_FALSE(s.pending_orders.contains("A"));
  EXPECT_TRUE(s.pending_orders.contains("B")) << "other accounts stay buffered";
  EXPECT_EQ(s.accounts.size(), 2u);
}

TEST(AppState, SnapshotsGoToTheCurrentAccountOnly) {
  // replaces means the snapshot's order took the old one's place; buffered means the snapshot was
  // held under its account id.
  struct Case {
    std::optional<std::string> current;
    std::string snapshot_account;
    bool replaces;
    bool buffered;
  };
  // With a current account, a snapshot for another account or with an empty id is dropped, not
  // buffered. With none, an empty id applies directly but a named one is buffered, even though
  // is_current_account accepts any id then.
  for (const auto& c : std::vector<Case>{
           {"A", "A", true, false},
           {"A", "B", false, false},
           {"A", "", false, false},
           {std::nullopt, "", true, false},  // no current account: everything is current
           {std::nullopt, "B", false, true},
       }) {
    AppState s;
    if (c.current) s.current_account = account(*c.current);
    // A prior order makes a replacement visible.
    s.orders = {order("old")};
    s.apply(event::OrdersSnapshot{c.snapshot_account, {order("new")}});
    const std::string label = c.current.value_or("(none)") + " <- '" + c.snapshot_account + "'";
    EXPECT_EQ(order_ids(s.orders), (std::vector<std::string>{c.replaces ? "new" : "old"})) << label;
    EXPECT_EQ(s.pending_orders.contains(c.snapshot_account), c.buffered) << label;
  }
}

TEST(AppState, AccountChangeSwapsInCachedMetricsAndDropsLists) {
  AppState s;
  s.apply(event::AccountsUpdated{{account("A"), account("B")}, account("A")});
  // While A is current, B's metrics only go into metrics_by_account.
  s.apply(event::AccountMetricsUpdated{"B", metrics_with_equity(7)});
  EXPECT_EQ(s.metrics, std::nullopt) << "metrics of another account are only cached";
  s.orders = {order("1")};
  s.positions = {position("1", "X")};

  // Changing the current account through the account list loads the cached metrics for the new one
  // and clears orders and positions left from the old account.
  const std::string log =
      apply_logged(s, event::AccountsUpdated{{account("A"), account("B")}, account("B")});
  EXPECT_NE(log.find("[state] Account changed — metrics_cached=true\n"), std::string::npos);
  EXPECT_EQ(s.metrics, metrics_with_equity(7));
  EXPECT_TRUE(s.orders.empty());
  EXPECT_TRUE(s.positions.empty());

  // Same current account again: lists and metrics stay.
  s.orders = {order("2")};
  s.apply(event::AccountsUpdated{{account("B")}, account("B")});
  EXPECT_EQ(order_ids(s.orders), (std::vector<std::string>{"2"}));
  EXPECT_EQ(s.metrics, metrics_with_equity(7));

  // No current account any more.
  s.apply(event::AccountsUpdated{{}, std::nullopt});
  EXPECT_EQ(s.current_account, std::nullopt);
  EXPECT_EQ(s.metrics, std::nullopt);
  EXPECT_TRUE(s.orders.empty());
}

TEST(AppState, AccountSwitched) {
  AppState s;
  s.apply(event::AccountsUpdated{{account("A"), account("B")}, account("A")});
  // Metrics set directly, not through an event, so nothing is cached for A.
  s.metrics = metrics_with_equity(1);
  s.orders = {order("1")};
  s.positions = {position("1", "X")};

  // Switching to the already current account keeps orders and positions but still reloads metrics
  // from the cache, which is empty for A.
  std::string log = apply_logged(s, event::AccountSwitched{"A"});
  EXPECT_EQ(log,
            "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n"
            "[state] Switched to account A, same=true, metrics_cached=false\n");
  EXPECT_EQ(order_ids(s.orders), (std::vector<std::string>{"1"})) << "same account keeps orders";
  EXPECT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.metrics, std::nullopt) << "metrics reloaded from the (empty) cache";

  // An id missing from the accounts list is logged and ignored: current account and orders stay.
  log = apply_logged(s, event::AccountSwitched{"Z"});
  EXPECT_EQ(log,
            "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
            "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n");
  EXPECT_EQ(s.current_account_id(), "A");
  EXPECT_EQ(s.orders.size(), 1u);

  // The cache entry put in by hand is what the switch to B loads; the lists are cleared because
  // the account differs.
  s.metrics_by_account["B"] = metrics_with_equity(2);
  s.apply(event::AccountSwitched{"B"});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.metrics, metrics_with_equity(2));
  EXPECT_TRUE(s.orders.empty());
  EXPECT_TRUE(s.positions.empty());
}

TEST(AppState, AccountMetrics) {
  AppState s;
  // No current account: every id matches, but an empty id is not cached.
  std::string log = apply_logged(s, event::AccountMetricsUpdated{"", metrics_with_equity(1.5)});
  EXPECT_EQ(log,
            "[state] ACCOUNT_METRICS accountId=\"\" current=None matches=true\n"
            "[state] Metrics values: equity=Some(1.5) bp=None openPl=None dayRpl=None\n");
  EXPECT_EQ(s.metrics, metrics_with_equity(1.5));
  EXPECT_TRUE(s.metrics_by_account.empty());

  s.current_account = account("A");
  log = apply_logged(s, event::AccountMetricsUpdated{"B", metrics_with_equity(3)});
  // A non-matching id prints only the first line and updates the cache, not the live metrics.
  EXPECT_EQ(log, "[state] ACCOUNT_METRICS accountId=\"B\" current=Some(\"A\") matches=false\n");
  EXPECT_EQ(s.metrics, metrics_with_equity(1.5));
  EXPECT_EQ(s.metrics_by_account.at("B"), metrics_with_equity(3));

  AccountMetrics m = metrics_with_equity(100);
  // In the log, whole numbers keep a trailing .0, 2e-7 prints in exponent form and unset fields
  // show None.
  m.stock_buying_power = 2e-7;
  m.day_closed_pl = -3;
  log = apply_logged(s, event::AccountMetricsUpdated{"A", m});
  EXPECT_NE(log.find("equity=Some(100.0) bp=Some(2e-7) openPl=None dayRpl=Some(-3.0)\n"),
            std::string::npos)
      << log;
  // A matching id sets the live metrics and also caches them under that id.
  EXPECT_EQ(s.metrics, m);
  EXPECT_EQ(s.metrics_by_account.at("A"), m);
}

TEST(AppState, QuoteUpdatesNeverEraseKnownValues) {
  AppState s;
  // The second quote carries only last and the sixth field; the merge fills those in and keeps the
  // earlier bid, ask and fifth field, because an absent field never clears a stored one.
  s.apply(event::QuoteUpdated{PriceQuote{"AAPL", 1.0, 2.0, std::nullopt, 10, std::nullopt}});
  const std::string log = apply_logged(
      s, event::QuoteUpdated{PriceQuote{"AAPL", std::nullopt, std::nullopt, 1.5, std::nullopt, 7}});
  // The log shows the incoming quote's prices, not the merged ones.
  EXPECT_EQ(log, "[state] PRICE_UPDATE symbol=AAPL bid=None ask=None last=Some(1.5)\n");
  EXPECT_EQ(s.quotes.at("AAPL"), (PriceQuote{"AAPL", 1.0, 2.0, 1.5, 10, 7}));
}

TEST(AppState, AWithdrawnSideIsForgottenUntilANewOneArrives) {
  AppState s;
  s.apply(event::QuoteUpdated{PriceQuote{"AAPL", 150.24, 150.26, 150.25, 10, std::nullopt}});
  // An event with only the symbol and a withdrawn flag clears that side while the other stored
  // fields stay.
  event::QuoteUpdated gone;
  gone.quote.symbol = "AAPL";
  gone.bid_withdrawn = true;
  s.apply(gone);
  EXPECT_EQ(s.quotes.at("AAPL"),
            (PriceQuote{"AAPL", std::nullopt, 150.26, 150.25, 10, std::nullopt}));
  gone.bid_withdrawn = false;
  gone.ask_withdrawn = true;
  s.apply(gone);
  EXPECT_FALSE(s.quotes.at("AAPL").ask);
  // A later bid restores the bid side alone; the withdrawn ask stays absent until a quote brings
  // one.
  s.apply(event::QuoteUpdated{
      PriceQuote{"AAPL", 150.20, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_EQ(s.quotes.at("AAPL").bid, 150.20);
  EXPECT_FALSE(s.quotes.at("AAPL").ask);
}

TEST(AppState, InstrumentsAreUniquePerSymbol) {
  AppState s;
  Instrument with_fields = instrument("1", "AAPL");
  with_fields.additional_fields = std::map<std::string, std::string>{{"borrow", "HTB"}};
  // Each incoming instrument is logged, duplicates included; the two symbol-less entries count as
  // the same symbol, so the later one replaces the earlier at its position.
  const std::string log = apply_logged(
      s, event::InstrumentsUpdated{{with_fields, instrument("2", std::nullopt),
                                    instrument("3", "MSFT"), instrument("4", std::nullopt)}});
  EXPECT_EQ(log,
            "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"borrow\": \"HTB\"})\n"
            "[state] INSTRUMENT sym=None additionalFields=None\n"
            "[state] INSTRUMENT sym=Some(\"MSFT\") additionalFields=None\n"
            "[state] INSTRUMENT sym=None additionalFields=None\n");
  // A new AAPL replaces the stored one at index 0 instead of being appended, leaving AAPL, the
  // symbol-less entry and MSFT.
  s.apply(event::InstrumentsUpdated{{instrument("5", "AAPL")}});
  ASSERT_EQ(s.instruments.size(), 3u);
  EXPECT_EQ(s.instruments[0], instrument("5", "AAPL")) << "replaced in place";
  EXPECT_EQ(s.instruments[1], instrument("4", std::nullopt)) << "absent symbols count as equal";
}

TEST(AppState, ShortLocatesUpsertById) {
  AppState s;
  auto request = [](std::string id, ShortLocateStatus status) {
    ShortLocateRequest r;
    r.id = std::move(id);
    r.symbol = "GME";
    r.status = status;
    return r;
  };
  // Requests are keyed by id: the second update for id 1 changes its status in place, and
  // first-arrival order is kept.
  s.apply(event::ShortLocateUpdated{request("1", ShortLocateStatus::Pending)});
  s.apply(event::ShortLocateUpdated{request("2", ShortLocateStatus::Pending)});
  const std::string log =
      apply_logged(s, event::ShortLocateUpdated{request("1", ShortLocateStatus::Quoted)});
  EXPECT_EQ(log, "[state] SHORT_LOCATE_UPDATE: id=1 symbol=GME status=Quoted\n");
  ASSERT_EQ(s.short_locates.size(), 2u);
  EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);
  EXPECT_EQ(s.short_locates[1].id, "2");
}

TEST(AppState, OrderRejectionMatching) {
  struct Case {
    const char* what;
    std::string code;
    std::string symbol;
    std::vector<bool> tagged;  // per order below
  };
  // The code is compared with both order_code and order_id, while a symbol tags only orders
  // already REJECTED, never the working AAPL ones.
  for (const auto& c : std::vector<Case>{
           {"by order code", "C1", "", {true, false, false}},
           {"by order id", "2", "", {false, true, false}},
           {"by symbol of a rejected order", "", "MSFT", {false, false, true}},
           {"symbol of a working order", "", "AAPL", {false, false, false}},
           {"empty code and symbol", "", "", {false, false, false}},
       }) {
    AppState s;
    s.orders = {order("1", "AAPL"), order("2", "AAPL"), order("3", "MSFT", "REJECTED")};
    s.orders[0].order_code = "C1";
    // An empty order code must not be matched by an empty rejection code, which the last row
    // checks.
    s.orders[1].order_code = "";
    s.apply(event::OrderRejected{c.code, c.symbol, "no funds"});
    for (std::size_t i = 0; i < s.orders.size(); ++i) {
      EXPECT_EQ(s.orders[i].reject_reason.has_value(), c.tagged[i]) << c.what << ", order " << i;
    }
  }
}

TEST(AppState, ListsMapsAndTheirDebugForms) {
  AppState s;
  // Strings are logged quoted, with inner quotes escaped.
  std::string log = apply_logged(s, event::ShortLocateDestinationsUpdated{{"LOCATE", "Q\"X"}});
  EXPECT_EQ(log, "[state] SHORT_LOCATE_DESTINATIONS: [\"LOCATE\", \"Q\\\"X\"]\n");
  // The inner map is logged in key order, a before b, whatever the input order.
  log = apply_logged(s, event::DefaultRoutesUpdated{{{"STOCK", {{"b", "2"}, {"a", "1"}}}}});
  EXPECT_EQ(log, "[state] DEFAULT_ROUTES: {\"STOCK\": {\"a\": \"1\", \"b\": \"2\"}}\n");
  // User settings log only their key count.
  log = apply_logged(s, event::UserSettingsUpdated{{{"x", "1"}, {"y", "2"}}});
  EXPECT_EQ(log, "[state] USER_SETTINGS: 2 keys\n");
  EXPECT_EQ(s.short_locate_destinations.size(), 2u);
  EXPECT_EQ(s.default_routes.at("STOCK").at("a"), "1");
  EXPECT_EQ(s.user_settings.size(), 2u);

  // Ignored events print nothing and change nothing.
  const AppState before = s;
  EXPECT_EQ(apply_logged(s, event::StreamIdle{}), "");
  EXPECT_EQ(apply_logged(s, event::DepthUpdated{"AAPL", {}, {}}), "");
  EXPECT_EQ(apply_logged(s, event::TimeAndSaleTrade{"AAPL", "Q", 1, 2, 3}), "");
  EXPECT_EQ(s.user_settings, before.user_settings);
}

TEST(AppState, AccountQueries) {
  AppState s;
  // A fresh state starts disconnected with no current account, and then every id, empty included,
  // counts as current.
  EXPECT_EQ(s.connection_status, "Disconnected");
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.current_account_id(), std::nullopt);
  EXPECT_TRUE(s.is_current_account(""));
  EXPECT_TRUE(s.is_current_account("X"));
  s.user_settings["DEFAULT_ORDER_ROUTE_123 STOCK"] = "R";
  // The route key embeds an account id; without a current account has_user_route is false even
  // though the key is present.
  EXPECT_FALSE(s.has_user_route()) << "no current account";

  s.current_account = account("123");
  EXPECT_EQ(s.current_account_id(), "123");
  // Once an account is current the match is exact: an empty id or the prefix 12 no longer counts.
  EXPECT_FALSE(s.is_current_account(""));
  EXPECT_FALSE(s.is_current_account("12"));
  EXPECT_TRUE(s.is_current_account("123"));
  EXPECT_TRUE(s.has_user_route());
  s.current_account = account("124");
  // The same key no longer matches once the current account is 124.
  EXPECT_FALSE(s.has_user_route());
}

}  // namespace
}  // namespace lodestar
