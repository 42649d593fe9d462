// Time and sale of the focused symbol, newest first, coloured by where each
// print traded against the inside when it arrived.
#include <fmt/format.h>

#include <array>
#include <string>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {
namespace {

// Indices into the columns array below, in the same order.
enum Col : std::size_t { kTime, kPrice, kSize, kExchange };

// Unknown falls out of the switch to the normal colour.
Role side_role(PrintSide side) {
  switch (side) {
    case PrintSide::AtAsk:
      return Role::Ask;
    case PrintSide::AtBid:
      return Role::Bid;
    case PrintSide::Between:
      return Role::Between;
    case PrintSide::Unknown:
      break;
  }
  return Role::Normal;
}

}  // namespace

void draw_prints(const ScreenModel& m, Grid& grid, Rect area) {
  static const std::array<Column, 4> columns = {{
      {"", 8, 0, 1, Align::Left},
      {"", 8, 10, 0, Align::Right, true},
      {"", 5, 8, 0, Align::Right, true},
      {"", 2, 4, 2, Align::Left},
  }};
  Table table(grid, area, columns);
  table.title(m.focused_symbol.empty() ? "PRINTS" : fmt::format("{} prints", m.focused_symbol),
              false);
  const int body = table.body_rows();
  // With no body rows nothing below the title is drawn.
  if (body <= 0) return;
  const Style dim{Role::Dim};
  // Without market data the notice, wrapped to the pane width less one, takes the body instead,
  // cut off at the last body row.
  if (!m.streams_market_data) {
    auto lines = wrap_text(kNoMarketData, area.w - 1);
    for (int i = 0; i < body && i < static_cast<int>(lines.size()); ++i) {
      grid.put(table.row_rect(i), area.x + 1, area.y + 1 + i, lines[static_cast<std::size_t>(i)],
               dim);
    }
    return;
  }
  static const AppState kEmpty;
  const AppState& state = m.state ? *m.state : kEmpty;
  int row = 0;
  // Walks the ring newest first and skips other symbols' prints, so `row` counts drawn rows while
  // `i` counts prints read.
  for (std::size_t i = 0; i < m.prints.size() && row < body; ++i) {
    const Print& p = m.prints.newest(i);
    if (p.trade.symbol != m.focused_symbol) continue;
    const Style style{side_role(p.side)};
    // A time of zero or less shows as absent.
    table.cell(row, kTime, p.trade.time > 0 ? format_clock(p.trade.time, m.utc_offset_s) : kAbsent,
               style);
    table.cell(row, kPrice,
               format_number(p.trade.price, symbol_decimals(state, p.trade.symbol, p.trade.price)),
               style);
    table.cell(row, kSize, format_size(p.trade.size), style);
    table.cell(row, kExchange, p.trade.exchange_code, style);
    ++row;
  }
  // Nothing drawn means either no symbol is focused or none of the kept prints is for it.
  if (row == 0) {
    grid.put(table.row_rect(0), area.x + 1, area.y + 1,
             m.focused_symbol.empty() ? "no symbol focused" : "no prints yet", dim);
  }
}

}  // namespace lodestar::tui
