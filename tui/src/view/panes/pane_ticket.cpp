// The order ticket, drawn over the panes: its fields with the focused one
// marked and each error beside its field, or the review of what will be sent.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "view/draw.hpp"
#include "view/panes/panes.hpp"

namespace lodestar::tui {

namespace {

// Values start this many columns right of the inside's left edge.
constexpr int kLabelWidth = 14;
// Errors start one column past the value field, however long the value is.
constexpr int kValueWidth = 14;

// A choice field is wrapped as "< Limit >" to mark that Left/Right cycle it; "-", a price the
// order type does not use, stays bare.
std::string shown_value(const TicketRow& row) {
  if (row.choice && row.value != "-") return fmt::format("< {} >", row.value);
  return row.value;
}

}  // namespace

void draw_ticket(const ScreenModel& m, Grid& grid, Rect area) {
  if (!m.ticket) return;
  const TicketView& t = *m.ticket;
  const Style s{Role::Dialog};
  // At least 40 wide, and wide enough for the title with its padding and for the footer.
  int content_w = std::max({text_width(t.title) + 4, text_width(t.footer), 40});
  for (const TicketRow& r : t.rows) {
    const int error_w = r.error.empty() ? 0 : text_width(r.error) + 2;
    // A field's row needs label, value and its error plus two: a 10-wide error needs 14 + 14 + 12
    // = 40.
    content_w = std::max(content_w, kLabelWidth + kValueWidth + error_w);
  }
  for (const std::string& line : t.review) content_w = std::max(content_w, text_width(line));
  // While reviewing the body is the review lines; otherwise one row per field.
  const int body = static_cast<int>(t.review.empty() ? t.rows.size() : t.review.size());
  const int w = std::min(area.w - 2, content_w + 4);
  // Two border rows, plus two more for a footer, so a blank row sits above it when the body fits.
  const int h = std::min(area.h, body + 2 + (t.footer.empty() ? 0 : 2));
  const Rect r{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  grid.fill(r, s);
  // Too small for a border: only the blanked area is drawn.
  if (r.w < 2 || r.h < 2) return;
  const std::string rule = fmt::format("+{}+", std::string(static_cast<std::size_t>(r.w - 2), '-'));
  grid.put(r, r.x, r.y, rule, s);
  grid.put(r, r.x, r.bottom() - 1, rule, s);
  for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
    grid.put(r, r.x, y, "|", s);
    grid.put(r, r.right() - 1, y, "|", s);
  }
  grid.put(Rect{r.x + 1, r.y, r.w - 2, 1}, r.x + 2, r.y, fmt::format(" {} ", t.title),
           Style{Role::Dialog, kAttrBold});
  // The inside is inset two columns and one row from the border.
  const Rect inside{r.x + 2, r.y + 1, r.w - 4, r.h - 2};
  if (inside.empty()) return;

  int y = inside.y;
  if (!t.review.empty()) {
    for (const std::string& line : t.review) {
      // Lines past the inside's bottom are dropped.
      if (y >= inside.bottom()) break;
      grid.put(inside, inside.x, y++, line, s);
    }
  } else {
    for (const TicketRow& row : t.rows) {
      if (y >= inside.bottom()) break;
      grid.put(inside, inside.x, y, row.label, s);
      const int value_x = inside.x + kLabelWidth;
      // The value field is clipped to the inside's right edge.
      const Rect value{value_x, y, std::min(kValueWidth, inside.right() - value_x), 1};
      // Filling first makes the whole field show reversed even when the value is shorter than it.
      if (row.focused) grid.fill(value, Style{Role::Dialog, kAttrReverse});
      grid.put(
          inside, value_x, y, shown_value(row),
          Style{Role::Dialog, static_cast<std::uint8_t>(row.focused ? kAttrReverse : kAttrNone)});
      if (!row.error.empty()) {
        grid.put(inside, value_x + kValueWidth + 1, y, row.error, Style{Role::Error});
      }
      ++y;
    }
  }
  if (!t.footer.empty()) {
    // The footer takes the last inside row; when the area cut the height short, it covers the last
    // body row.
    grid.put(inside, inside.x, inside.bottom() - 1, t.footer, s);
  }
}

}  // namespace lodestar::tui
