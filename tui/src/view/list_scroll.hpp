// One rule for every list the keys move through (the panes' selection, the
// log pane's scroll-back, the help's first line): a position among `rows`
// moves by a step and stays on a row, never past either end.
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

}  // namespace lodestar::tui
