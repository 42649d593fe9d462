// The ladder of the focused symbol: asks above bids around the inside, with
// the trader's working orders marked at their prices.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {
namespace {

enum Col : std::size_t { kBidSize, kPrice, kAskSize, kMark };

struct Row {
  double price = 0;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  double buy_qty = 0;  // the trader's working orders at this price
  double sell_qty = 0;
  bool has_order = false;
};

bool same_price(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Levels from the book (finite prices only), asks and bids sorted best first.
std::vector<Row> book_rows(const event::DepthUpdated& book) {
  std::vector<Row> asks, bids;
  for (const auto& l : book.asks) {
    if (std::isfinite(l.price)) asks.push_back(Row{l.price, std::nullopt, double(l.size)});
  }
  for (const auto& l : book.bids) {
    if (std::isfinite(l.price)) bids.push_back(Row{l.price, double(l.size), std::nullopt});
  }
  std::sort(asks.begin(), asks.end(), [](const Row& a, const Row& b) { return a.price < b.price; });
  std::sort(bids.begin(), bids.end(), [](const Row& a, const Row& b) { return a.price > b.price; });
  std::vector<Row> rows(asks.rbegin(), asks.rend());
  rows.insert(rows.end(), bids.begin(), bids.end());
  return rows;
}

void mark_orders(const AppState& state, const std::string& symbol, std::vector<Row>& rows) {
  for (const Order* o : working_orders(state)) {
    if (o->instrument != symbol) continue;
    const auto price = order_price(*o);
    if (!price) continue;
    const double qty = order_quantity(*o).value_or(0.0);
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const Row& r) { return same_price(r.price, *price); });
    if (it == rows.end()) {
      // A price between or beyond the levels gets a row of its own, in price order.
      it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.price < *price; });
      Row own;
      own.price = *price;
      it = rows.insert(it, own);
    }
    it->has_order = true;
    (o->side == "SELL" ? it->sell_qty : it->buy_qty) += qty;
  }
}

std::string mark_text(const Row& r) {
  // fmt rather than string concatenation: g++ 12 at -O3 reports a false
  // -Wrestrict for "literal" + std::string.
  if (r.buy_qty != 0 && r.sell_qty != 0) {
    return fmt::format("B {} S {}", format_size(r.buy_qty), format_size(r.sell_qty));
  }
  if (r.buy_qty != 0) return fmt::format("B {}", format_size(r.buy_qty));
  if (r.sell_qty != 0) return fmt::format("S {}", format_size(r.sell_qty));
  return std::string(r.has_order ? "*" : "");
}

}  // namespace

void draw_ladder(const ScreenModel& m, Grid& grid, Rect area) {
  static const std::array<Column, 4> columns = {{
      {"", 5, 7, 0, Align::Right, true},
      {"", 8, 10, 0, Align::Right, true},
      {"", 5, 7, 0, Align::Right, true},
      {"", 6, 9, 1, Align::Left, true},
  }};
  Table table(grid, area, columns);
  const std::string title =
      m.focused_symbol.empty() ? "LADDER" : fmt::format("{} ladder", m.focused_symbol);
  table.title(title, false);
  const int body = table.body_rows();
  if (body <= 0) return;
  const Style dim{Role::Dim};
  if (!m.streams_market_data) {
    auto lines = wrap_text(kNoMarketData, area.w - 1);
    for (int i = 0; i < body && i < static_cast<int>(lines.size()); ++i) {
      grid.put(table.row_rect(i), area.x + 1, area.y + 1 + i, lines[static_cast<std::size_t>(i)],
               dim);
    }
    return;
  }
  if (m.focused_symbol.empty()) {
    grid.put(table.row_rect(0), area.x + 1, area.y + 1, "no symbol focused", dim);
    return;
  }

  static const AppState kEmpty;
  const AppState& state = m.state ? *m.state : kEmpty;
  std::vector<Row> rows;
  if (m.depth && m.depth->symbol == m.focused_symbol) rows = book_rows(*m.depth);
  mark_orders(state, m.focused_symbol, rows);
  if (rows.empty()) {
    grid.put(table.row_rect(0), area.x + 1, area.y + 1, "no book yet", dim);
    return;
  }

  // The inside (the best bid's row) stays on the middle row, so the eye
  // finds it in the same place however deep each side is.
  std::optional<double> best_ask;
  for (const Row& r : rows) {
    if (r.ask_size) best_ask = r.price;  // rows run from high to low: the last ask is the best
  }
  const auto inside = static_cast<int>(
      std::find_if(rows.begin(), rows.end(),
                   [&](const Row& r) { return !best_ask || r.price < *best_ask; }) -
      rows.begin());
  const int total = static_cast<int>(rows.size());
  const int shift = inside - body / 2;
  for (int row = 0; row < body; ++row) {
    const int index = row + shift;
    if (index < 0 || index >= total) continue;
    const Row& r = rows[static_cast<std::size_t>(index)];
    const int decimals = symbol_decimals(state, m.focused_symbol, r.price);
    if (r.bid_size) table.cell(row, kBidSize, format_size(r.bid_size), Style{Role::Bid});
    if (r.ask_size) table.cell(row, kAskSize, format_size(r.ask_size), Style{Role::Ask});
    const Role price_role = r.has_order  ? Role::WorkingOrder
                            : r.ask_size ? Role::Ask
                            : r.bid_size ? Role::Bid
                                         : Role::Normal;
    table.cell(row, kPrice, format_number(r.price, decimals), Style{price_role});
    if (r.has_order) table.cell(row, kMark, mark_text(r), Style{Role::WorkingOrder});
  }
}

}  // namespace lodestar::tui
