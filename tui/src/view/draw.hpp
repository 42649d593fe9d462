// Drawing helpers shared by the pane renderers: aligned cells, column
// layouts that drop the least important columns on narrow screens, wrapping.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view/grid.hpp"
#include "view/list_scroll.hpp"

namespace lodestar::tui {

enum class Align : unsigned char { Left, Right };

// Writes `text` in columns [x, x + w) of row y, clipped to `clip`. A right-
// aligned number too wide for its column loses its digit grouping, then shows
// as '#'s, never as a cut-off number; other text is cut at the column edge.
void put_cell(Grid& grid, Rect clip, int x, int y, int w, std::string_view text, Align align,
              Style style, bool numeric = false);

struct Column {
  std::string_view title;
  int width = 1;      // at least this wide when shown
  int max_width = 0;  // grows up to this with spare room (0: fixed)
  int priority = 0;   // 0 always shown; higher numbers are dropped first
  Align align = Align::Left;
  bool numeric = false;
  bool hidden = false;  // left out whatever the room
};

struct ColumnSpot {
  int x = 0;
  int w = 0;  // 0: dropped
};

// Columns laid out left to right from `x`, one space apart, in `width` columns.
std::vector<ColumnSpot> layout_columns(std::span<const Column> columns, int x, int width);

// A pane drawn as a title row (pane name in the first column's place, then
// the column titles) and body rows below it.
class Table {
 public:
  Table(Grid& grid, Rect area, std::span<const Column> columns);

  void title(std::string_view pane_name, bool focused) const;
  // Rows below the title row.
  int body_rows() const { return area_.h > 1 ? area_.h - 1 : 0; }
  bool shown(std::size_t col) const { return spots_[col].w > 0; }
  // Where column `col` starts (the next shown column's start when it is dropped).
  int column_x(std::size_t col) const;
  // Row `row` of the body (0 = just below the title).
  void cell(int row, std::size_t col, std::string_view text, Style style) const;
  // Text across the body row from column `col` to the right edge.
  void span_text(int row, std::size_t col, std::string_view text, Style style) const;
  Rect row_rect(int row) const { return Rect{area_.x, area_.y + 1 + row, area_.w, 1}; }

 private:
  Grid& grid_;
  Rect area_;
  std::span<const Column> columns_;
  std::vector<ColumnSpot> spots_;
};

// Words wrapped to `width` columns (a word longer than a line is cut).
std::vector<std::string> wrap_text(std::string_view text, int width);

// The text cut to `width` columns, ending in "..." when cut.
std::string clip_text(std::string_view text, int width);

// A vertical rule of '|' in column x over `rows`.
void vertical_rule(Grid& grid, int x, int y, int h);

}  // namespace lodestar::tui
