// Positions of the current account with their open P/L.
#include <array>
#include <cmath>
#include <string>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {
namespace {

// Indices into the columns array below, in the same order.
enum Col : std::size_t { kSymbol, kQty, kAvg, kLast, kPl };

}  // namespace

void draw_positions(const ScreenModel& m, Grid& grid, Rect area) {
  // Static, so the column layout is built once and shared by every frame.
  static const std::array<Column, 5> columns = {{
      {"", 7, 12},
      {"Qty", 7, 0, 0, Align::Right, true},
      {"Avg", 9, 0, 1, Align::Right, true},
      {"Last", 9, 0, 2, Align::Right, true},
      {"Open P/L", 10, 0, 0, Align::Right, true},
  }};
  Table table(grid, area, columns);
  table.title("POSITIONS", m.focused_pane == Pane::Positions);
  const int body = table.body_rows();
  static const AppState kEmpty;
  // A null state draws as an empty one, so the pane shows "no open positions".
  const AppState& state = m.state ? *m.state : kEmpty;
  const auto rows = open_positions(state);
  if (rows.empty()) {
    table.span_text(0, kSymbol, "no open positions", Style{Role::Dim});
    return;
  }
  const std::size_t selected = m.selected[pane_index(Pane::Positions)];
  // first_visible gets the selection, the row count and the body height, so the rows drawn follow
  // the selected row.
  const std::size_t first = first_visible(selected, rows.size(), body);
  for (int row = 0; row < body && first + static_cast<std::size_t>(row) < rows.size(); ++row) {
    const std::size_t i = first + static_cast<std::size_t>(row);
    const Position& p = *rows[i];
    // A position without a symbol shows as "?".
    const std::string symbol = position_symbol(p).value_or("?");
    const PriceQuote* q = find_quote(state, symbol);
    const auto avg = position_average(p);
    const std::optional<double> last = q ? q->last : std::nullopt;
    // Decimals come from the average price, else the last price, else 0.0: with no average and a
    // last of 101.25 the sample is 101.25.
    const int decimals = symbol_decimals(state, symbol, avg.value_or(last.value_or(0.0)));
    table.cell(row, kSymbol, symbol, Style{});
    table.cell(row, kQty, format_size(p.quantity), Style{});
    table.cell(row, kAvg, format_number(avg, decimals), Style{});
    table.cell(row, kLast, format_number(last, decimals), Style{});
    const auto pl = position_open_pl(state, p);
    Role pl_role = Role::Normal;
    // A band of plus or minus 0.005 keeps a P/L that prints as 0.00 at two decimals in the normal
    // colour: 0.004 stays Normal, 0.006 turns Positive.
    if (pl && *pl > 0.005) pl_role = Role::Positive;
    if (pl && *pl < -0.005) pl_role = Role::Negative;
    table.cell(row, kPl, format_signed(pl, 2), Style{pl_role});
    // The selected row is highlighted only while this pane has the focus.
    if (m.focused_pane == Pane::Positions && i == selected) {
      grid.add_attrs(table.row_rect(row), kAttrReverse);
    }
  }
}

}  // namespace lodestar::tui
