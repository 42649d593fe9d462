// One rule for every list on the screen (the panes' selection, the log
// pane's scroll-back, the help's first line): a position among `rows` moves
// by a step and stays on a row, never past either end; the panes draw the
// window that keeps the selection in view.
#pragma once

#include <cstddef>

namespace lodestar::tui {

// `row` kept on the list: the last row when past the end, 0 when empty.
inline std::size_t clamp_row(std::size_t row, std::size_t rows) {
  return rows == 0 ? 0 : (row < rows ? row : rows - 1);
}

// `row` moved by `step` (negative: towards 0), stopping at either end.
inline std::size_t step_row(std::size_t row, long step, std::size_t rows) {
  const std::size_t at = clamp_row(row, rows);
  if (step < 0) {
    const auto back = static_cast<std::size_t>(-step);
    return at > back ? at - back : 0;
  }
  return clamp_row(at + static_cast<std::size_t>(step), rows);
}

// The first row to draw so that `selected` stays in view when `rows` rows
// show at a time.
inline std::size_t first_visible(std::size_t selected, std::size_t count, int rows) {
  if (rows <= 0 || count == 0) return 0;
  const auto n = static_cast<std::size_t>(rows);
  const std::size_t at = clamp_row(selected, count);
  return at >= n ? at - n + 1 : 0;
}

}  // namespace lodestar::tui
