// The screen against golden text screens. Regenerate with
// LODESTAR_UPDATE_GOLDEN=1 and review the diff: each file is the text of the
// screen, then one letter per cell naming its style (see style_letter).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "view/render.hpp"

namespace lodestar::tui {
namespace {

namespace fs = std::filesystem;

// 2024-03-01 14:03:27 UTC.
constexpr std::int64_t kNow = 1709301807000;

// Golden files sit under the tests directory in unit/golden, one per name; the size in each name
// keeps variants apart.
fs::path golden_path(const std::string& name) {
  return fs::path(LODESTAR_TESTS_DIR) / "unit" / "golden" / (name + ".txt");
}

// The separator splits the characters from the style letters, so a change in either one fails the
// comparison.
std::string screen_text(const Grid& grid) {
  return grid.to_text() + "--- styles ---\n" + grid.to_style_text();
}

// Only the exact value "1" rewrites the file. An update run then returns before comparing and
// always passes, so the rewritten files need to be checked by hand.
void expect_golden(const std::string& name, const Grid& grid) {
  const fs::path path = golden_path(name);
  const std::string actual = screen_text(grid);
  const char* update = std::getenv("LODESTAR_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(path.parent_path());
    // Binary mode stops newline translation, so the written and re-read files match byte for byte.
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A failing ASSERT here leaves only this helper; the calling test goes on to its next screen.
  ASSERT_TRUE(in) << "no golden screen " << path << " (create it with LODESTAR_UPDATE_GOLDEN=1)";
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual)
      << "screen differs from " << path << " (regenerate with LODESTAR_UPDATE_GOLDEN=1)\n"
      << actual;
}

// Only the fields the tests vary are set. An absent paper flag is what
// LiveAccountWithOrdersPaneFocused relies on.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = paper;
  return a;
}

PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                 std::optional<double> last) {
  PriceQuote q;
  q.symbol = std::move(symbol);
  q.bid = bid;
  q.ask = ask;
  q.last = last;
  return q;
}

Position position(std::string symbol, double qty, double avg) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = qty;
  p.cost_basis = avg;
  // Cost uses the absolute quantity, so the short TSLA position of -20 at 205 costs 4100.
  p.cost = std::fabs(qty) * avg;
  return p;
}

Order order(std::string id, std::string symbol, std::string side, double qty, std::string type,
            std::optional<double> price, std::string status) {
  Order o;
  o.order_id = std::move(id);
  o.instrument = std::move(symbol);
  o.side = std::move(side);
  o.quantity = qty;
  o.order_type = std::move(type);
  o.limit_price = price;
  o.tif = "DAY";
  o.status = std::move(status);
  return o;
}

DepthLevel level(double price, std::int64_t size) {
  return DepthLevel{price, size, {}};
}

// Times count back from kNow, which is also the model's now_ms, so 5000 ms ago shows as a
// 5-second-old print.
event::TimeAndSaleTrade trade(std::int64_t ago_ms, double price, double size, std::string exch) {
  return event::TimeAndSaleTrade{"AAPL", std::move(exch), kNow - ago_ms, price, size};
}

// The state includes a zero-quantity position, a filled order among working ones, and a six-digit
// BRK.A price.
AppState full_state() {
  AppState s;
  s.accounts = {account("1001", "DEMO", true)};
  s.current_account = s.accounts[0];
  AccountMetrics m;
  m.equity = 100245.10;
  m.available_funds = 88120.00;
  m.stock_buying_power = 352480.40;
  m.open_pl = 245.10;
  m.day_net_pl = -12.40;
  s.metrics = m;
  s.positions = {position("AAPL", 100, 148.10), position("TSLA", -20, 205.00),
                 position("GONE", 0, 10.0)};
  s.orders = {order("812", "AAPL", "BUY", 50, "LIMIT", 149.00, "WORKING"),
              order("813", "AAPL", "SELL", 100, "LIMIT", 150.27, "WORKING"),
              order("814", "TSLA", "BUY", 10, "MARKET", std::nullopt, "PENDING"),
              order("790", "AAPL", "BUY", 5, "LIMIT", 150.00, "FILLED")};
  s.quotes["AAPL"] = quote("AAPL", 150.24, 150.26, 150.25);
  s.quotes["TSLA"] = quote("TSLA", 201.10, 201.14, 201.12);
  s.quotes["NVDA"] = quote("NVDA", 875.5, 875.9, 875.75);
  s.quotes["BRK.A"] = quote("BRK.A", 612345.5, 612400.0, 612380.25);
  s.connected = true;
  s.connection_status = "Connected";
  return s;
}

// The model keeps a pointer to the state, so every caller keeps the state alive in a local for as
// long as the model is used. MSFT is watched but has neither a quote nor a receive time.
ScreenModel full_model(const AppState& state) {
  ScreenModel m;
  m.state = &state;
  m.broker_name = "dxtrade";
  m.connection.state = LinkState::Streaming;
  m.last_event_ms = kNow - 200;
  m.now_ms = kNow;
  m.watch = WatchList({"AAPL", "TSLA", "MSFT", "NVDA", "BRK.A"});
  m.focused_symbol = "AAPL";
  m.quote_received_ms = {
      {"AAPL", kNow - 100}, {"TSLA", kNow - 400}, {"NVDA", kNow - 7000}, {"BRK.A", kNow - 1500}};
  // Bid levels arrive out of price order (150.20 before 150.21), and asks do too (150.28 before
  // 150.27).
  m.depth = event::DepthUpdated{
      "AAPL",
      {level(150.24, 300), level(150.23, 500), level(150.22, 800), level(150.20, 1200),
       level(150.21, 100)},
      {level(150.26, 200), level(150.28, 100), level(150.27, 400), level(150.30, 2500)}};
  // Each print is classed against the bid and ask passed with it. 150.22 against a bid of 150.22
  // is AtBid. 150.24 against 150.23/150.26 and 150.25 against 150.24/150.26 are Between. 150.26
  // against an ask of 150.26 is AtAsk.
  m.prints.push(trade(5000, 150.22, 300, "N"), 150.22, 150.25);
  m.prints.push(trade(3000, 150.24, 100, "Q"), 150.23, 150.26);
  m.prints.push(trade(2000, 150.25, 50, "Z"), 150.24, 150.26);
  m.prints.push(trade(1000, 150.26, 1500, "Q"), 150.24, 150.26);
  m.message =
      Message{"BUY 50 AAPL LIMIT 149.00 DAY sent: order 812", kNow - 7000, MessageKind::Info};
  return m;
}

// A fresh grid for each call keeps one screen's cells from leaking into the next.
Grid render(const ScreenModel& m, int w, int h) {
  Grid g(w, h);
  render_screen(m, g);
  return g;
}

// A default AppState has no account, metrics, positions or quotes, and no watch list is set.
TEST(TuiViewRenderGolden, EmptyState) {
  const AppState state;
  ScreenModel m;
  m.state = &state;
  m.broker_name = "dxtrade";
  m.now_ms = kNow;
  expect_golden("empty_80x24", render(m, 80, 24));
  expect_golden("empty_120x36", render(m, 120, 36));
}

TEST(TuiViewRenderGolden, FullStatePaper) {
  const AppState state = full_state();
  const ScreenModel m = full_model(state);
  expect_golden("full_80x24", render(m, 80, 24));
  expect_golden("full_120x36", render(m, 120, 36));
}

TEST(TuiViewRenderGolden, LiveAccountWithOrdersPaneFocused) {
  AppState state = full_state();
  // paper_money absent counts as live.
  state.current_account = account("U1234567", std::nullopt, std::nullopt);
  ScreenModel m = full_model(state);
  m.broker_name = "ibkr";
  m.focused_pane = Pane::Orders;
  // Index 1 selects the second order, 813.
  m.selected[pane_index(Pane::Orders)] = 1;
  expect_golden("live_80x24", render(m, 80, 24));
}

TEST(TuiViewRenderGolden, AbsentValues) {
  AppState state;
  state.current_account = account("1001", std::nullopt, true);
  state.metrics = AccountMetrics{};
  state.metrics->equity = 5000;
  Position bare;  // no symbol, no cost: only a position code
  bare.position_key = PositionKey{"77", "XYZ-77"};
  bare.quantity = 3;
  state.positions = {bare};
  Order market = order("9", "XYZ", "SELL", 3, "MARKET", std::nullopt, "WORKING");
  // The helper always sets quantity and tif, so they are cleared afterwards to show them absent.
  market.quantity.reset();
  market.tif.reset();
  state.orders = {market};
  // The quote has only an ask.
  state.quotes["XYZ"] = quote("XYZ", std::nullopt, 12.5, std::nullopt);
  ScreenModel m;
  m.state = &state;
  m.broker_name = "dxtrade";
  m.now_ms = kNow;
  m.connection.state = LinkState::Idle;
  m.last_event_ms = kNow - 42000;
  m.watch = WatchList({"XYZ", "QQQ"});
  m.focused_symbol = "QQQ";
  m.quote_received_ms["XYZ"] = kNow - 300;
  expect_golden("absent_120x36", render(m, 120, 36));
}

TEST(TuiViewRenderGolden, StaleQuotes) {
  const AppState state = full_state();
  ScreenModel m = full_model(state);
  m.now_ms = kNow + 6000;  // every quote older than 5 s
  m.last_event_ms = kNow;
  expect_golden("stale_80x24", render(m, 80, 24));
}

TEST(TuiViewRenderGolden, Disconnected) {
  const AppState state = full_state();
  ScreenModel m = full_model(state);
  m.connection.state = LinkState::Disconnected;
  // A retry time 3.5 s ahead of now.
  m.connection.retry_at_ms = kNow + 3500;
  m.message = Message{"stream ended: connection reset", kNow - 1000, MessageKind::Error};
  expect_golden("disconnected_120x36", render(m, 120, 36));

  // A refused login ends the retries; the reason is cut before it can push
  // the account and its badge off the header.
  m.connection.retry_at_ms.reset();
  m.connection.stopped_reason =
      "login failed: HTTP 401 from https://demo.example/api/login: invalid username or password";
  expect_golden("retries_stopped_80x24", render(m, 80, 24));
}

// TWS connected but without IB's servers (1100): every pane stale, the header
// says why, and the selected row still shows (the trader may exit at market).
TEST(TuiViewRenderGolden, BrokerLostItsServers) {
  AppState state = full_state();
  // The link status goes through AppState::apply, so any stale marking comes from the state, not
  // from the model.
  state.apply(event::LinkStatusChanged{LinkStatus{true, true}});
  ScreenModel m = full_model(state);
  m.broker_name = "ibkr";
  m.focused_pane = Pane::Positions;
  m.selected[pane_index(Pane::Positions)] = 1;
  const Grid g = render(m, 120, 36);
  expect_golden("servers_lost_120x36", g);
  // Cell (1,1) is inside the first pane's first row, which must be dimmed.
  EXPECT_EQ(g.at(1, 1).style.role, Role::Dim);
}

// A market data farm down: quotes (and the positions priced from them) stale,
// the orders pane not; a side the broker withdrew reads "-".
TEST(TuiViewRenderGolden, DataFarmDownAndWithdrawnBid) {
  AppState state = full_state();
  state.apply(event::LinkStatusChanged{LinkStatus{false, true}});
  event::QuoteUpdated withdrawn;
  withdrawn.quote.symbol = "AAPL";
  withdrawn.bid_withdrawn = true;
  state.apply(withdrawn);
  ScreenModel m = full_model(state);
  m.broker_name = "ibkr";
  expect_golden("farm_down_80x24", render(m, 80, 24));
  const Grid wide = render(m, 120, 36);
  expect_golden("farm_down_120x36", wide);
  // The orders pane (the trader's own prices) stays as it is.
  std::istringstream lines(wide.to_text());
  std::string line;
  int row = 0;
  while (std::getline(lines, line) && line.find("ORDERS") == std::string::npos) ++row;
  const int col = static_cast<int>(line.find("ORDERS"));
  ASSERT_GT(col, 0) << wide.to_text();
  EXPECT_EQ(wide.at(col, row + 1).style.role, Role::Normal) << wide.to_text();
  EXPECT_EQ(wide.at(1, row + 1).style.role, Role::Dim) << wide.to_text();
}

TEST(TuiViewRenderGolden, NoMarketDataFromBroker) {
  AppState state = full_state();
  state.current_account = account("DU123456", "DU123456", true);
  // Besides clearing the quotes, the model says the broker streams no market data, and the book,
  // prints and receive times are emptied too.
  state.quotes.clear();
  ScreenModel m = full_model(state);
  m.broker_name = "ibkr";
  m.streams_market_data = false;
  m.depth.reset();
  m.prints.clear();
  m.quote_received_ms.clear();
  expect_golden("no_market_data_120x36", render(m, 120, 36));
  expect_golden("no_market_data_80x24", render(m, 80, 24));
}

TEST(TuiViewRenderGolden, DelayedDataIsMarked) {
  AppState state = full_state();
  state.market_data_types = {{"AAPL", "live"}, {"TSLA", "delayed"}, {"NVDA", "delayed-frozen"}};
  const ScreenModel m = full_model(state);
  expect_golden("delayed_120x36", render(m, 120, 36));
}

TEST(TuiViewRenderGolden, TooSmall) {
  const AppState state = full_state();
  const ScreenModel m = full_model(state);
  // 79 is one column under the width the full screen needs; 40x10 is well under it.
  expect_golden("too_small_79x24", render(m, 79, 24));
  expect_golden("too_small_40x10", render(m, 40, 10));
}

TEST(TuiViewRenderGolden, LogPaneAndDialogs) {
  const AppState state = full_state();
  ScreenModel m = full_model(state);
  // Thirty lines with the pane scrolled by 2 give more lines than the pane can show at once.
  for (int i = 1; i <= 30; ++i) m.log.lines.push("[ws] frame " + std::to_string(i));
  m.log.open = true;
  m.log.scroll = 2;
  expect_golden("log_120x36", render(m, 120, 36));

  m.log.open = false;
  m.dialog = Dialog{Dialog::Kind::AddSymbol,
                    "add symbol",
                    {"Symbol to watch:"},
                    "MSF",
                    "Enter adds   Esc cancels"};
  expect_golden("add_symbol_80x24", render(m, 80, 24));

  m.dialog = Dialog{Dialog::Kind::Confirm,
                    "LIVE order",
                    {"BUY 50 AAPL LIMIT 150.26 DAY", "account U1234567"},
                    "",
                    "y/Enter send   any other key cancels"};
  expect_golden("confirm_120x36", render(m, 120, 36));

  Dialog help{Dialog::Kind::Help, "help", {}, "", "Esc closes"};
  // Forty lines scrolled by 5 do not fit a 24-row screen, so the dialog shows a window of them.
  for (int i = 1; i <= 40; ++i) help.lines.push_back("line " + std::to_string(i));
  help.scroll = 5;
  m.dialog = help;
  expect_golden("help_80x24", render(m, 80, 24));
}

// Hostile values must render without a crash or a cell outside the grid,
// at every size.
TEST(TuiViewRenderRobustness, HostileValuesAtEverySize) {
  // The values cover NaN, infinities, extreme magnitudes, overlong and wide strings, control bytes
  // and broken UTF-8, in every field the renderer reads.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  AppState state = full_state();
  state.current_account =
      account(std::string(300, 'A') + "\xe2\x82\xac\xe6\xbc\xa2", "\x1b[31m\xff\xfe", std::nullopt);
  state.metrics->equity = kNan;
  state.metrics->available_funds = 1e300;
  state.metrics->open_pl = -kInf;
  state.positions.push_back(position("\xe6\xbc\xa2\xe5\xad\x97LONGSYMBOLNAME", 1e18, kNan));
  state.positions.push_back(position("X", kInf, 1e-300));
  state.orders.push_back(order(std::string(100, '9'), "\t\n", "SIDEWAYS", kNan, "", -kInf, ""));
  state.quotes["LONG"] = quote("LONG", -1e308, kNan, kInf);
  state.quotes["\xe6\xbc\xa2"] = quote("\xe6\xbc\xa2", 1, 2, 3);
  ScreenModel m = full_model(state);
  m.watch.add(std::string(200, 'L'));
  m.watch.add("LONG");
  m.focused_symbol = "LONG";
  // 999 is far past the end of every pane's list.
  m.selected = {999, 999, 999, 999, 999};
  m.last_event_ms = kNow + 100000;  // a clock that went backwards
  // Halving the minimum keeps this far in the past while still leaving room for kNow minus it to
  // fit in 64 bits.
  m.quote_received_ms["LONG"] = std::numeric_limits<std::int64_t>::min() / 2;
  m.depth = event::DepthUpdated{"LONG",
                                {level(kNan, 1), level(-1e308, -5), level(1e308, INT64_MAX)},
                                {level(kInf, 1), level(1e-9, 0)}};
  m.prints.push(event::TimeAndSaleTrade{"LONG", "\xe6\xbc\xa2\xe6\xbc\xa2", -1, kNan, -kInf}, kNan,
                std::nullopt);
  m.message = Message{"caf\xc3\xa9 \xe6\xbc\xa2 \x07 \xc3", 0, MessageKind::Error};
  m.log.open = true;
  m.log.lines.push(std::string(500, 'x'));
  m.dialog = Dialog{Dialog::Kind::Confirm, std::string(300, 'T'), {std::string(300, 'l')}, "", ""};

  // The loop covers 131 widths by 8 heights, including zero rows. Each grid must keep its width
  // and give exactly h lines of text.
  for (int w = 0; w <= 130; w += 1) {
    for (int h : {0, 1, 5, 23, 24, 25, 36, 40}) {
      Grid g(w, h);
      render_screen(m, g);
      ASSERT_EQ(g.width(), w);
      const std::string text = g.to_text();
      ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), h);
    }
  }
  // A wide character never hangs off a pane's edge into its neighbour.
  Grid g(120, 36);
  render_screen(m, g);
  for (int y = 0; y < g.height(); ++y) {
    for (int x = 0; x < g.width(); ++x) {
      if (g.at(x, y).ch == Cell::kWideTail) {
        ASSERT_GT(x, 0);
        ASSERT_EQ(char_width(g.at(x - 1, y).ch), 2) << "orphan half at " << x << "," << y;
      }
    }
  }
}

// The state pointer stays null, and the screen must fall back to its no-account text.
TEST(TuiViewRenderRobustness, NullStateDrawsAsEmpty) {
  ScreenModel m;
  m.watch.add("AAPL");
  m.focused_symbol = "AAPL";
  Grid g(80, 24);
  render_screen(m, g);
  EXPECT_NE(g.to_text().find("no account"), std::string::npos);
}

}  // namespace
}  // namespace lodestar::tui
