// Drawing a whole frame: pure, from the screen model into the grid.
#pragma once

#include "view/grid.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

inline constexpr int kMinWidth = 80;
inline constexpr int kMinHeight = 24;

// Draws every pane, the message line and any overlay into `grid` as sized by
// the caller (the terminal's size). Below kMinWidth x kMinHeight draws the
// "terminal too small" notice instead.
void render_screen(const ScreenModel& model, Grid& grid);

// The notice alone, centred as far as the grid allows.
void render_too_small(Grid& grid);

}  // namespace lodestar::tui
