// The watch list: one row per symbol with its inside quote and quote age.
#include <array>
#include <string>
#include <vector>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {
namespace {

// Indices into the columns array below, in the same order.
enum Col : std::size_t { kMark, kSymbol, kBid, kAsk, kLast, kAge, kData };

// The market-data kind when it is not live, as a short word.
std::string data_kind(const AppState& state, const std::string& symbol) {
  auto it = state.market_data_types.find(symbol);
  // No entry or "live" gives an empty word.
  if (it == state.market_data_types.end() || it->second == "live") return {};
  // Shortened to fit the 7-wide Data column; other kinds show as given.
  if (it->second == "delayed-frozen") return "dly-frz";
  return it->second;
}

}  // namespace

void draw_watch(const ScreenModel& m, Grid& grid, Rect area) {
  static const AppState kEmpty;
  const AppState& state = m.state ? *m.state : kEmpty;
  const auto& symbols = m.watch.symbols();

  bool any_kind = false;
  // Checked over every symbol, not only the visible rows, so the Data column does not change as
  // the list scrolls.
  for (const auto& s : symbols) any_kind = any_kind || !data_kind(state, s).empty();

  // Not static: the Data column's last field follows any_kind on each frame.
  const std::array<Column, 7> columns = {{
      {"", 1},
      {"", 6, 12},
      {"Bid", 9, 0, 0, Align::Right, true},
      {"Ask", 9, 0, 0, Align::Right, true},
      {"Last", 9, 0, 3, Align::Right, true},
      {"Age", 5, 0, 2, Align::Right},
      // Only when some symbol's data is not live: delayed, frozen, ...
      {"Data", 7, 0, 1, Align::Left, false, !any_kind},
  }};
  Table table(grid, area, columns);
  table.title("WATCH", m.focused_pane == Pane::Watch);
  const int rows = table.body_rows();

  // With no symbols the loop below draws nothing, leaving this hint alone.
  if (symbols.empty()) {
    table.span_text(0, kSymbol, "empty: / adds a symbol", Style{Role::Dim});
  }
  // The notice is wrapped to the width from the Bid column to the pane's right edge.
  const std::vector<std::string> notice =
      m.streams_market_data ? std::vector<std::string>{}
                            : wrap_text(kNoMarketData, area.right() - table.column_x(kBid));
  const std::size_t selected = m.selected[pane_index(Pane::Watch)];
  const std::size_t first = first_visible(selected, symbols.size(), rows);
  for (int row = 0; row < rows && first + static_cast<std::size_t>(row) < symbols.size(); ++row) {
    const std::size_t i = first + static_cast<std::size_t>(row);
    const std::string& symbol = symbols[i];
    // The ladder and prints symbol is marked with ">".
    if (symbol == m.focused_symbol) table.cell(row, kMark, ">", Style{Role::Title});
    table.cell(row, kSymbol, symbol, Style{});
    if (!m.streams_market_data) {
      // Once, wrapped down the quote columns beside the symbols.
      if (row < static_cast<int>(notice.size())) {
        table.span_text(row, kBid, notice[static_cast<std::size_t>(row)], Style{Role::Dim});
      }
    } else {
      const PriceQuote* q = find_quote(state, symbol);
      auto received = m.quote_received_ms.find(symbol);
      const bool has_age = received != m.quote_received_ms.end();
      // Age is the time since arrival; 0 when no arrival time is known.
      const std::int64_t age = has_age ? m.now_ms - received->second : 0;
      // Stale only when a quote exists and is either of unknown age or older than 5000 ms: arrived
      // at 10000, now 15001, age 5001, dimmed.
      const bool stale = q && (!has_age || age > kStaleQuoteMs);
      const Style quote_style{stale ? Role::Dim : Role::Normal};
      if (q) {
        // Decimals are sampled from the last price, else the bid, else the ask.
        const double sample = q->last.value_or(q->bid.value_or(q->ask.value_or(0.0)));
        const int decimals = symbol_decimals(state, symbol, sample);
        table.cell(row, kBid, format_number(q->bid, decimals), quote_style);
        table.cell(row, kAsk, format_number(q->ask, decimals), quote_style);
        table.cell(row, kLast, format_number(q->last, decimals), quote_style);
      } else {
        for (Col c : {kBid, kAsk, kLast}) table.cell(row, c, kAbsent, quote_style);
      }
      // An age is shown only with both an arrival time and a quote.
      table.cell(row, kAge, has_age && q ? format_age(age) : kAbsent, quote_style);
      // Live symbols get an empty Data cell.
      if (any_kind) table.cell(row, kData, data_kind(state, symbol), Style{Role::Error});
    }
    // The selected row is highlighted only while this pane has the focus.
    if (m.focused_pane == Pane::Watch && i == selected) {
      grid.add_attrs(table.row_rect(row), kAttrReverse);
    }
  }
}

}  // namespace lodestar::tui
