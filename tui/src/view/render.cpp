#include "view/render.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "view/draw.hpp"
#include "view/panes/panes.hpp"

namespace lodestar::tui {

namespace {

// Stale marking that leaves the selected row visible.
void dim_keeping_selection(Grid& grid, Rect area) {
  const int right = std::min(area.right(), grid.width());
  const int bottom = std::min(area.bottom(), grid.height());
  for (int y = std::max(0, area.y); y < bottom; ++y) {
    for (int x = std::max(0, area.x); x < right; ++x) {
      Style& style = grid.at(x, y).style;
      style = Style{Role::Dim, static_cast<std::uint8_t>(style.attrs & kAttrReverse)};
    }
  }
}

}  // namespace

void render_too_small(Grid& grid) {
  grid.clear();
  const std::string text = fmt::format("terminal too small: {}x{}, needs at least {}x{}",
                                       grid.width(), grid.height(), kMinWidth, kMinHeight);
  const auto lines = wrap_text(text, grid.width());
  const int top = std::max(0, (grid.height() - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int x = std::max(0, (grid.width() - text_width(lines[i])) / 2);
    grid.put(x, top + static_cast<int>(i), lines[i], Style{Role::Error});
  }
}

void render_screen(const ScreenModel& model, Grid& grid) {
  const int w = grid.width(), h = grid.height();
  if (w < kMinWidth || h < kMinHeight) {
    render_too_small(grid);
    return;
  }
  grid.clear();

  // Rows: header, metrics, market panes (watch | ladder | prints), account
  // panes (positions | orders), message line.
  const int panes_h = h - 3;
  const int top_h = panes_h * 3 / 5;
  const int bottom_h = panes_h - top_h;
  const int top_y = 2, bottom_y = 2 + top_h;

  // Widths at 80 columns are the least each pane's main columns need; wider
  // screens share the extra out.
  const int extra = w - kMinWidth;
  const int watch_w = 34 + extra * 9 / 20;
  const int ladder_w = 20 + extra / 5;
  const int prints_x = watch_w + 1 + ladder_w + 1;
  const int positions_w = 36 + extra * 3 / 10;

  draw_header(model, grid, Rect{0, 0, w, 1});
  draw_metrics(model, grid, Rect{0, 1, w, 1});
  draw_watch(model, grid, Rect{0, top_y, watch_w, top_h});
  vertical_rule(grid, watch_w, top_y, top_h);
  draw_ladder(model, grid, Rect{watch_w + 1, top_y, ladder_w, top_h});
  vertical_rule(grid, watch_w + 1 + ladder_w, top_y, top_h);
  draw_prints(model, grid, Rect{prints_x, top_y, w - prints_x, top_h});
  draw_positions(model, grid, Rect{0, bottom_y, positions_w, bottom_h});
  vertical_rule(grid, positions_w, bottom_y, bottom_h);
  draw_orders(model, grid, Rect{positions_w + 1, bottom_y, w - positions_w - 1, bottom_h});

  // Nothing under the header can be trusted while the broker is away.
  const LinkState link = model.connection.state;
  if (link == LinkState::Disconnected || link == LinkState::Reconnecting) {
    grid.restyle(Rect{0, 1, w, h - 2}, Style{Role::Dim});
  } else if (all_panes_stale(model)) {
    // Connected, but the broker's own link is down: everything is stale, yet
    // the trader may still pick a row to exit at market.
    dim_keeping_selection(grid, Rect{0, 1, w, h - 2});
  } else if (quotes_stale(model)) {
    // A data farm down: the market panes and the positions (last, open P/L).
    dim_keeping_selection(grid, Rect{0, top_y, w, top_h});
    dim_keeping_selection(grid, Rect{0, bottom_y, positions_w, bottom_h});
  }
  draw_message(model, grid, Rect{0, h - 1, w, 1});

  if (model.log.open) {
    const int log_h = std::max(6, (h - 2) / 2);
    draw_log(model, grid, Rect{0, h - 1 - log_h, w, log_h});
  }
  if (model.ticket) draw_ticket(model, grid, Rect{0, 1, w, h - 2});
  if (model.dialog) draw_dialog(model, grid, Rect{0, 1, w, h - 2});
}

}  // namespace lodestar::tui
