// The log pane and the dialogs, drawn over the panes.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "view/draw.hpp"
#include "view/panes/panes.hpp"

namespace lodestar::tui {
namespace {

// A box with '+' corners, '-' and '|' sides, the title in the top side and
// its inside blanked. Returns the inside.
Rect box(Grid& grid, Rect r, std::string_view title) {
  const Style s{Role::Dialog};
  grid.fill(r, s);
  if (r.w < 2 || r.h < 2) return Rect{r.x, r.y, 0, 0};
  const std::string rule = fmt::format("+{}+", std::string(static_cast<std::size_t>(r.w - 2), '-'));
  grid.put(r, r.x, r.y, rule, s);
  grid.put(r, r.x, r.bottom() - 1, rule, s);
  for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
    grid.put(r, r.x, y, "|", s);
    grid.put(r, r.right() - 1, y, "|", s);
  }
  if (!title.empty()) {
    grid.put(Rect{r.x + 1, r.y, r.w - 2, 1}, r.x + 2, r.y, fmt::format(" {} ", title),
             Style{Role::Dialog, kAttrBold});
  }
  return Rect{r.x + 2, r.y + 1, r.w - 4, r.h - 2};
}

}  // namespace

void draw_log(const ScreenModel& m, Grid& grid, Rect area) {
  const Rect inside = box(grid, area, "log  (L closes)");
  if (inside.empty()) return;
  const Style s{Role::Dialog};
  const auto& lines = m.log.lines;
  if (lines.empty()) {
    grid.put(inside, inside.x, inside.y, "nothing logged yet", s);
    return;
  }
  // The newest line at the bottom, `scroll` lines back from it.
  const std::size_t scroll = clamp_row(m.log.scroll, lines.size());
  int y = inside.bottom() - 1;
  for (std::size_t i = scroll; i < lines.size() && y >= inside.y; ++i, --y) {
    grid.put(inside, inside.x, y, lines.newest(i), s);
  }
}

void draw_dialog(const ScreenModel& m, Grid& grid, Rect area) {
  if (!m.dialog) return;
  const Dialog& d = *m.dialog;
  const Style s{Role::Dialog};
  int content_w = text_width(d.title) + 4;
  for (const auto& l : d.lines) content_w = std::max(content_w, text_width(l));
  content_w = std::max({content_w, text_width(d.footer), text_width(d.input) + 3, 30});
  const bool has_input = d.kind == Dialog::Kind::AddSymbol;
  const int fixed_rows = (has_input ? 2 : 0) + (d.footer.empty() ? 0 : 2);
  const int w = std::min(area.w - 2, content_w + 4);
  const int max_lines = std::max(0, area.h - 2 - 2 - fixed_rows);
  const int shown = std::min(static_cast<int>(d.lines.size()), max_lines);
  const int h = std::min(area.h, shown + 2 + fixed_rows);
  const Rect r{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  const Rect inside = box(grid, r, d.title);
  if (inside.empty()) return;

  // The last page ends on the last line.
  const std::size_t first =
      clamp_row(d.scroll, d.lines.size() - static_cast<std::size_t>(std::max(0, shown)) + 1);
  int y = inside.y;
  for (int i = 0; i < shown; ++i, ++y) {
    grid.put(inside, inside.x, y, d.lines[first + static_cast<std::size_t>(i)], s);
  }
  if (shown < static_cast<int>(d.lines.size())) {
    // Lines above or below the visible part: say so in the right border.
    if (first > 0) grid.put(r, r.right() - 1, inside.y, "^", s);
    if (first + static_cast<std::size_t>(shown) < d.lines.size()) {
      grid.put(r, r.right() - 1, inside.y + shown - 1, "v", s);
    }
  }
  if (has_input) {
    ++y;
    const int x =
        grid.put(inside, inside.x, y, fmt::format("> {}", d.input), Style{Role::Dialog, kAttrBold});
    grid.put(inside, x, y, "_", Style{Role::Dialog, kAttrBold});
    ++y;
  }
  if (!d.footer.empty()) {
    ++y;
    grid.put(inside, inside.x, y, d.footer, s);
  }
}

}  // namespace lodestar::tui
