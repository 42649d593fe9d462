// The bottom line: the last result or refusal with its time, and the keys
// that always work.
#include <fmt/format.h>

#include <string>

#include "view/format.hpp"
#include "view/panes/panes.hpp"

namespace lodestar::tui {

void draw_message(const ScreenModel& m, Grid& grid, Rect area) {
  if (area.empty()) return;
  const std::string keys =
      fmt::format("{}{}? help  q quit", m.log.open ? "L close log  " : "",
                  m.connection.state == LinkState::Disconnected ? "r reconnect  " : "");
  const int keys_x = std::max(area.x, area.right() - 1 - text_width(keys));
  grid.put(area, keys_x, area.y, keys, Style{Role::Title});
  const Rect clip{area.x, area.y, std::max(0, keys_x - 2 - area.x), 1};
  if (!m.connection.stopped_reason.empty()) {
    // Why the program gave up reconnecting stays in view until it is resolved.
    grid.put(clip, area.x + 1, area.y, fmt::format("not retrying: {}", m.connection.stopped_reason),
             Style{Role::Error});
    return;
  }
  if (!m.message) return;
  const Style style{m.message->kind == MessageKind::Error ? Role::Error : Role::Message};
  int x = grid.put(clip, area.x + 1, area.y, format_clock(m.message->time_ms, m.utc_offset_s),
                   Style{Role::Dim});
  grid.put(clip, x + 1, area.y, m.message->text, style);
}

}  // namespace lodestar::tui
