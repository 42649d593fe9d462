// One renderer per pane. Each draws only inside its rectangle, from the
// screen model alone.
#pragma once

#include "view/grid.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

void draw_header(const ScreenModel& model, Grid& grid, Rect area);
void draw_metrics(const ScreenModel& model, Grid& grid, Rect area);
void draw_watch(const ScreenModel& model, Grid& grid, Rect area);
void draw_ladder(const ScreenModel& model, Grid& grid, Rect area);
void draw_prints(const ScreenModel& model, Grid& grid, Rect area);
void draw_positions(const ScreenModel& model, Grid& grid, Rect area);
void draw_orders(const ScreenModel& model, Grid& grid, Rect area);
void draw_message(const ScreenModel& model, Grid& grid, Rect area);
// Overlays, drawn over the panes.
void draw_log(const ScreenModel& model, Grid& grid, Rect area);
void draw_dialog(const ScreenModel& model, Grid& grid, Rect area);
void draw_ticket(const ScreenModel& model, Grid& grid, Rect area);

inline constexpr const char* kNoMarketData = "no market data from this broker";

}  // namespace lodestar::tui
