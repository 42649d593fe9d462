/*
 * Holds the screen as a row-major vector of cells, width times height, where cell (x, y) sits at
 * index y*width+x. Drawing calls (fill, restyle, add_attrs, put) first intersect their area with
 * the grid bounds, so out-of-range areas draw nothing. A wide character takes its cell plus a
 * kWideTail cell to the right. set keeps such pairs whole when either half is overwritten.
 * char_width reads ICU's general category and East Asian Width property, and the two text forms
 * trim each row for golden comparisons.
 */
#include "view/grid.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include "lodestar/base/utf8.hpp"

namespace lodestar::tui {
namespace {

using base::append_utf8;
using base::next_code_point;
constexpr char32_t kReplacement = base::kReplacementCharacter;

bool is_control(char32_t c) {
  // C0 controls, DEL and the C1 range 0x80..0x9F.
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

Rect intersect(Rect a, Rect b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  // Widths are clamped to 0, so disjoint rectangles give an empty area and the callers' loops run
  // zero times.
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

int char_width(char32_t c) {
  if (c < 0x7F) return c < 0x20 ? 0 : 1;  // the common case, without a table look-up
  if (is_control(c)) return 0;
  const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  // Marks and format characters share the column of what precedes them, so they take none.
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  const int ea = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  // Every other East Asian Width class, ambiguous included, takes one column.
  return (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) ? 2 : 1;
}

int text_width(std::string_view utf8) {
  int width = 0;
  while (!utf8.empty()) {
    char32_t c = next_code_point(utf8);
    // Controls count one column, matching put, which draws a tab as a space and other controls as
    // U+FFFD.
    width += is_control(c) ? 1 : char_width(c);
  }
  return width;
}

Grid::Grid(int width, int height) {
  resize(width, height);
}

void Grid::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Both sizes are cast before multiplying so the product is not formed in int; all earlier
  // content is discarded.
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
}

void Grid::clear(Style style) {
  std::fill(cells_.begin(), cells_.end(), Cell{U' ', style});
}

void Grid::fill(Rect area, Style style) {
  area = intersect(area, bounds());
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) set(x, y, U' ', style);
  }
}

void Grid::restyle(Rect area, Style style) {
  area = intersect(area, bounds());
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) at(x, y).style = style;
  }
}

void Grid::add_attrs(Rect area, std::uint8_t attrs) {
  area = intersect(area, bounds());
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) at(x, y).style.attrs |= attrs;
  }
}

void Grid::set(int x, int y, char32_t ch, Style style) {
  // Overwriting half of a wide character blanks its other half, so the
  // terminal never draws a character across a cell that now belongs to
  // something else.
  Cell& cell = at(x, y);
  // The cell is the tail of a wide character, so its head to the left is blanked; the head keeps
  // its style.
  if (cell.ch == Cell::kWideTail && x > 0) at(x - 1, y).ch = U' ';
  // The cell is a wide head about to be replaced, so its tail to the right is blanked.
  if (x + 1 < width_ && at(x + 1, y).ch == Cell::kWideTail) at(x + 1, y).ch = U' ';
  cell.ch = ch;
  cell.style = style;
}

int Grid::put(Rect clip, int x, int y, std::string_view utf8, Style style) {
  clip = intersect(clip, bounds());
  // Rows outside the clip still run the loop, so the returned column is the same whether or not
  // anything was drawn.
  const bool row_visible = y >= clip.y && y < clip.bottom();
  while (!utf8.empty()) {
    char32_t c = next_code_point(utf8);
    if (c == U'\t') c = U' ';  // log lines may carry tabs
    if (is_control(c)) c = kReplacement;
    const int w = char_width(c);
    // The skip happens before x advances, so a dropped mark takes no column.
    if (w == 0) continue;  // combining marks are dropped: one code point per cell
    // Example: clip.right() is 10, x is 9 and w is 2, so the character overlaps but does not fit,
    // and only column 9 is blanked.
    if (row_visible && x + w > clip.x && x < clip.right()) {
      if (x >= clip.x && x + w <= clip.right()) {
        set(x, y, c, style);
        if (w == 2) set(x + 1, y, Cell::kWideTail, style);
      } else {
        // A wide character cut by the clip edge: blank the visible half.
        for (int i = std::max(x, clip.x); i < std::min(x + w, clip.right()); ++i) {
          set(i, y, U' ', style);
        }
      }
    }
    // x advances even for characters left of or beyond the clip, keeping later text at its true
    // column.
    x += w;
  }
  return x;
}

std::string Grid::to_text() const {
  std::string out;
  // One byte per cell plus a newline per row is exact for all-ASCII rows; wider UTF-8 grows past
  // it.
  out.reserve(cells_.size() + static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    const std::size_t line_start = out.size();
    for (int x = 0; x < width_; ++x) {
      const char32_t c = at(x, y).ch;
      if (c != Cell::kWideTail) append_utf8(out, c);
    }
    std::size_t end = out.find_last_not_of(' ');
    // If the last non-space lies before line_start, it belongs to an earlier row, so this row was
    // all blanks and is emptied.
    out.resize(end == std::string::npos || end < line_start ? line_start : end + 1);
    out += '\n';
  }
  return out;
}

std::string Grid::to_style_text() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    std::string line;
    for (int x = 0; x < width_; ++x) {
      const Style& s = at(x, y).style;
      char letter = style_letter(s.role);
      if (s.attrs != kAttrNone) {
        // A cell with extra attributes shows its role letter upper-cased, or '*' when that letter
        // is '.'.
        letter = letter == '.'
                     ? '*'
                     : static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
      }
      line += letter;
    }
    std::size_t end = line.find_last_not_of('.');
    // Only trailing '.' letters are trimmed, so a trailing '*' or other letter keeps the row's
    // length.
    line.resize(end == std::string::npos ? 0 : end + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace lodestar::tui
