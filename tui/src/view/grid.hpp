// The in-memory screen: a rectangle of cells the panes draw into. The terminal
// layer copies it to the real terminal (only the cells that changed since the
// previous grid); the golden tests compare its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/theme.hpp"

namespace lodestar::tui {

// Extra attributes on top of the role's own (bit set).
enum Attr : std::uint8_t {
  kAttrNone = 0,
  kAttrBold = 1,
  kAttrReverse = 2,
  kAttrDim = 4,
  kAttrUnderline = 8,
};

struct Style {
  Role role = Role::Normal;
  std::uint8_t attrs = kAttrNone;
  bool operator==(const Style&) const = default;
};

// One terminal column. A double-width character sits in its left cell; the
// right cell holds kWideTail and is skipped when copying to the terminal.
struct Cell {
  static constexpr char32_t kWideTail = 0;
  char32_t ch = U' ';
  Style style;
  bool operator==(const Cell&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  int right() const { return x + w; }   // one past the last column
  int bottom() const { return y + h; }  // one past the last row
  bool operator==(const Rect&) const = default;
};

// Columns a code point takes: 0 (combining marks, controls), 1, or 2 (East
// Asian wide/full-width, most emoji).
int char_width(char32_t c);
// Columns the UTF-8 text takes when written (invalid bytes count as one U+FFFD each).
int text_width(std::string_view utf8);

class Grid {
 public:
  Grid() = default;
  Grid(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect bounds() const { return Rect{0, 0, width_, height_}; }

  // Resizes and blanks every cell. Negative sizes count as 0.
  void resize(int width, int height);
  // Every cell a blank with this style.
  void clear(Style style = {});
  // Blanks the cells of `area` (clipped to the grid) with `style`.
  void fill(Rect area, Style style);
  // Sets the style of the cells of `area`, keeping their characters.
  void restyle(Rect area, Style style);
  // Adds attributes to the cells of `area`, keeping their roles (a selected
  // row keeps its colours and its dimming).
  void add_attrs(Rect area, std::uint8_t attrs);

  // Precondition: 0 <= x < width, 0 <= y < height.
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  Cell& at(int x, int y) { return cells_[index(x, y)]; }

  // Writes UTF-8 text from (x, y) on one line, clipped to `clip` and to the
  // grid. A tab is a space; other control characters and invalid bytes show
  // as U+FFFD; a wide
  // character that would straddle the clip edge is written as a space.
  // Returns the column after the last one written (x + width of the text,
  // clipped or not).
  int put(Rect clip, int x, int y, std::string_view utf8, Style style);
  int put(int x, int y, std::string_view utf8, Style style) {
    return put(bounds(), x, y, utf8, style);
  }

  // The golden text form: one line per row, '\n' after each, trailing spaces
  // trimmed. A wide character appears once (its tail cell adds nothing).
  std::string to_text() const;
  // One character per cell naming its style (see style_letter in theme.hpp),
  // upper-case when the cell adds attributes ('*' for a normal cell), trailing
  // plain normal cells trimmed; for tests that check dimming and colours.
  std::string to_style_text() const;

  bool operator==(const Grid&) const = default;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  void set(int x, int y, char32_t ch, Style style);

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace lodestar::tui
