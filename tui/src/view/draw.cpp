/*
 * Draws tables and text into a Grid. layout_columns fits column widths to the room. Table works
 * out its column spots once when it is built and places titles and cells through put_cell.
 * wrap_text and clip_text fit free text to a width measured with text_width.
 */
#include "view/draw.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace lodestar::tui {

// The box is the clip narrowed to [x, x + w). A numeric "1 234 567" in w = 7 becomes "1234567"; in
// w = 5 it becomes "#####". Right alignment applies only when the text is narrower than the
// column.
void put_cell(Grid& grid, Rect clip, int x, int y, int w, std::string_view text, Align align,
              Style style, bool numeric) {
  if (w <= 0) return;
  const Rect box{std::max(x, clip.x), clip.y, std::min(x + w, clip.right()) - std::max(x, clip.x),
                 clip.h};
  if (box.empty()) return;
  int width = text_width(text);
  std::string squeezed;
  if (numeric && width > w) {
    squeezed.reserve(text.size());
    for (char c : text) {
      if (c != ' ') squeezed += c;
    }
    text = squeezed;
    width = text_width(text);
    if (width > w) {
      squeezed.assign(static_cast<std::size_t>(w), '#');
      text = squeezed;
      width = w;
    }
  }
  const int start = align == Align::Right && width < w ? x + w - width : x;
  grid.put(box, start, y, text, style);
}

// needed() adds the kept widths plus one gap between each pair: widths 5, 8 and 6 need 21. Columns
// with priority 0 are never dropped, so the loop can stop with the rest still too wide.
std::vector<ColumnSpot> layout_columns(std::span<const Column> columns, int x, int width) {
  std::vector<bool> keep(columns.size(), true);
  for (std::size_t i = 0; i < columns.size(); ++i) keep[i] = !columns[i].hidden;
  auto needed = [&] {
    int sum = 0, n = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (keep[i]) sum += columns[i].width, ++n;
    }
    return sum + std::max(0, n - 1);
  };
  // Drop the least important column (the rightmost among equals) until the rest fit.
  while (needed() > width) {
    int worst = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (keep[i] && columns[i].priority > 0 &&
          (worst < 0 || columns[i].priority >= columns[static_cast<std::size_t>(worst)].priority)) {
        worst = static_cast<int>(i);
      }
    }
    if (worst < 0) break;
    keep[static_cast<std::size_t>(worst)] = false;
  }
  std::vector<int> widths(columns.size(), 0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (keep[i]) widths[i] = columns[i].width;
  }
  // Spare room goes round the growable columns one cell at a time, so each
  // gets its share rather than the first taking it all.
  int spare = width - needed();
  // Spare room goes out round-robin: 3 spare cells over two growable columns give 2 to the first
  // and 1 to the second. Columns already at max_width, including max 0, get none.
  for (bool grew = true; spare > 0 && grew;) {
    grew = false;
    for (std::size_t i = 0; i < columns.size() && spare > 0; ++i) {
      if (keep[i] && widths[i] < columns[i].max_width) {
        ++widths[i];
        --spare;
        grew = true;
      }
    }
  }
  // Dropped columns keep {0, 0}, so shown() is false for them.
  std::vector<ColumnSpot> spots(columns.size());
  int at = x;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!keep[i]) continue;
    spots[i] = ColumnSpot{at, widths[i]};
    at += widths[i] + 1;
  }
  return spots;
}

Table::Table(Grid& grid, Rect area, std::span<const Column> columns)
    : grid_(grid),
      area_(area),
      columns_(columns),
      spots_(layout_columns(columns, area.x, area.w)) {}

void Table::title(std::string_view pane_name, bool focused) const {
  if (area_.h <= 0) return;
  const Rect row{area_.x, area_.y, area_.w, 1};
  const Style title{Role::Title};
  // The first column's title is never drawn; the pane name, written last, takes its place.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!shown(i)) continue;
    std::string_view text = columns_[i].title;
    if (i == 0) continue;
    put_cell(grid_, row, spots_[i].x, area_.y, spots_[i].w, text, columns_[i].align, title);
  }
  // The pane name starts the row and may run into the first columns' space.
  int name_end =
      grid_.put(row, area_.x, area_.y, pane_name, focused ? Style{Role::Selected} : title);
  (void)name_end;
}

void Table::cell(int row, std::size_t col, std::string_view text, Style style) const {
  if (row < 0 || row >= body_rows() || !shown(col)) return;
  const Rect r = row_rect(row);
  put_cell(grid_, r, spots_[col].x, r.y, spots_[col].w, text, columns_[col].align, style,
           columns_[col].numeric);
}

// When no column from col on is shown, gives the area's right edge.
int Table::column_x(std::size_t col) const {
  for (std::size_t i = col; i < spots_.size(); ++i) {
    if (shown(i)) return spots_[i].x;
  }
  return area_.right();
}

void Table::span_text(int row, std::size_t col, std::string_view text, Style style) const {
  if (row < 0 || row >= body_rows()) return;
  const Rect r = row_rect(row);
  grid_.put(r, column_x(col), r.y, text, style);
}

// Runs of spaces collapse to one. A word wider than the width still gets a line of its own here;
// "ab cd ef" at width 5 gives "ab cd" and "ef".
std::vector<std::string> wrap_text(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (word.empty()) break;
    const int needed = text_width(line) + (line.empty() ? 0 : 1) + text_width(word);
    if (!line.empty() && needed > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string clip_text(std::string_view text, int width) {
  if (text_width(text) <= width) return std::string(text);
  // Widths of 3 or less give dots only; width 2 gives "..".
  if (width <= 3) return std::string(static_cast<std::size_t>(std::max(0, width)), '.');
  // Drop whole characters from the end until the rest and "..." fit.
  std::string out(text);
  while (!out.empty() && text_width(out) > width - 3) {
    std::size_t n = out.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  out += "...";
  return out;
}

void vertical_rule(Grid& grid, int x, int y, int h) {
  for (int i = 0; i < h; ++i) grid.put(x, y + i, "|", Style{Role::Border});
}

}  // namespace lodestar::tui
