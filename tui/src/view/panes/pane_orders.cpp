// Working orders of the current account.
#include <algorithm>
#include <array>
#include <string>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {
namespace {

// The values index the columns array below, so their order must match it.
enum Col : std::size_t { kSymbol, kId, kSide, kQty, kType, kPrice, kTif, kStatus };

}  // namespace

namespace {

// The price column: a limit order's limit, a stop's stop price, a stop-limit's
// both ("limit/stop").
std::string price_text(const AppState& state, const Order& o) {
  // An order without an instrument is shown and priced under "?".
  const std::string symbol = o.instrument.value_or("?");
  const auto text = [&](std::optional<double> p) {
    // Decimals are chosen per price; an absent price decides them from 0.0.
    return format_number(p, symbol_decimals(state, symbol, p.value_or(0.0)));
  };
  const std::string type = o.order_type.value_or("");
  const std::optional<double> stop = order_stop(o);
  // A stop order lacking a stop price falls through to its order price.
  if ((type == "STOP" || type == "STOP_MARKET") && stop) return text(stop);
  // Example: limit 101.5 and stop 101 at 2 decimals give "101.50/101.00".
  if (type == "STOP_LIMIT" && stop) return text(order_price(o)) + "/" + text(stop);
  return text(order_price(o));
}

}  // namespace

void draw_orders(const ScreenModel& m, Grid& grid, Rect area) {
  std::array<Column, 8> columns = {{
      {"", 7, 10},
      {"Id", 6, 10, 3, Align::Left},
      {"Side", 4, 0, 0, Align::Left},
      {"Qty", 6, 0, 0, Align::Right, true},
      {"Type", 6, 10, 2, Align::Left},
      {"Price", 9, 0, 0, Align::Right, true},
      {"TIF", 3, 0, 4, Align::Left},
      {"Status", 8, 10, 1, Align::Left},
  }};
  static const AppState kEmpty;
  // With no state, an empty one is used, so the pane still draws its title and the "no working
  // orders" line.
  const AppState& state = m.state ? *m.state : kEmpty;
  const auto rows = working_orders(state);
  // Wide enough for a stop-limit's two prices and its type when one is listed:
  // the wider price column must not take the room that spelt the type out.
  for (const Order* o : rows) {
    // Widths grow to the longest text, capped at 21 for prices and 11 for types. Byte sizes are
    // used, which match display columns for ASCII text.
    const int wanted = static_cast<int>(price_text(state, *o).size());
    columns[kPrice].width = std::max(columns[kPrice].width, std::min(wanted, 21));
    const int type = static_cast<int>(o->order_type.value_or(kAbsent).size());
    columns[kType].width = std::max(columns[kType].width, std::min(type, 11));
  }
  Table table(grid, area, columns);
  table.title("ORDERS", m.focused_pane == Pane::Orders);
  const int body = table.body_rows();
  if (rows.empty()) {
    table.span_text(0, kSymbol, "no working orders", Style{Role::Dim});
    return;
  }
  const std::size_t selected = m.selected[pane_index(Pane::Orders)];
  // Example: selected is 12 with 10 body rows, so rows 3..12 show and the selection sits on the
  // last row.
  const std::size_t first = first_visible(selected, rows.size(), body);
  for (int row = 0; row < body && first + static_cast<std::size_t>(row) < rows.size(); ++row) {
    const std::size_t i = first + static_cast<std::size_t>(row);
    const Order& o = *rows[i];
    const std::string symbol = o.instrument.value_or("?");
    table.cell(row, kSymbol, symbol, Style{});
    // The id column prefers order_id, then order_code, then kAbsent.
    table.cell(row, kId, o.order_id.value_or(o.order_code.value_or(kAbsent)), Style{});
    table.cell(row, kSide, o.side.value_or(kAbsent), Style{});
    table.cell(row, kQty, format_size(order_quantity(o)), Style{});
    table.cell(row, kType, o.order_type.value_or(kAbsent), Style{});
    table.cell(row, kPrice, price_text(state, o), Style{});
    table.cell(row, kTif, order_tif(o).value_or(kAbsent), Style{});
    // An order counts as being replaced when m.replacing holds either its chain id or its order
    // id.
    const bool replacing = (o.order_chain_id && m.replacing.count(*o.order_chain_id) != 0) ||
                           (o.order_id && m.replacing.count(*o.order_id) != 0);
    table.cell(row, kStatus, replacing ? std::string("replacing") : o.status.value_or(kAbsent),
               Style{});
    // The reverse highlight is added only while this pane has focus, keeping each cell's own role.
    if (m.focused_pane == Pane::Orders && i == selected) {
      grid.add_attrs(table.row_rect(row), kAttrReverse);
    }
  }
}

}  // namespace lodestar::tui
