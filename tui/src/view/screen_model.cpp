/*
 * Derives the rows the account panes list, and how far the screen can be trusted, from the screen
 * model and the session state. working_orders and open_positions set the row order the orders and
 * positions panes draw, and pane_rows and selected_symbol rebuild those same lists, so a selection
 * index names the same row the pane shows. Staleness nests: quotes_stale is true whenever
 * all_panes_stale is, and both hold while the session is disconnected or reconnecting whatever the
 * state says.
 */
#include "view/screen_model.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "view/view_data.hpp"

namespace lodestar::tui {

bool is_working(const Order& order) {
  // A true final_status wins over any status text; an order with no status at all counts as
  // working.
  if (order.final_status.value_or(false)) return false;
  if (!order.status) return true;
  static constexpr std::array<std::string_view, 6> kFinal = {
      "FILLED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED", "DONE_FOR_DAY"};
  // An exact, case-sensitive match against the six final words, both spellings of cancelled
  // included; any other status counts as working.
  return std::find(kFinal.begin(), kFinal.end(), *order.status) == kFinal.end();
}

bool all_panes_stale(const ScreenModel& model) {
  const LinkState link = model.connection.state;
  if (link == LinkState::Disconnected || link == LinkState::Reconnecting) return true;
  // With no state only the session link decides.
  return model.state != nullptr && model.state->link.servers_lost;
}

bool quotes_stale(const ScreenModel& model) {
  return all_panes_stale(model) || (model.state != nullptr && model.state->link.data_farm_down);
}

std::vector<const Order*> working_orders(const AppState& state) {
  std::vector<const Order*> out;
  for (const auto& o : state.orders) {
    if (is_working(o)) out.push_back(&o);
  }
  return out;
}

std::vector<const Position*> open_positions(const AppState& state) {
  std::vector<const Position*> out;
  for (const auto& p : state.positions) {
    // A missing quantity counts as zero, so such a position is left out.
    if (p.quantity.value_or(0.0) != 0.0) out.push_back(&p);
  }
  return out;
}

std::size_t pane_rows(const ScreenModel& model, Pane pane) {
  switch (pane) {
    case Pane::Watch:
      return model.watch.size();
    case Pane::Positions:
      // With no state the account panes have no rows.
      return model.state ? open_positions(*model.state).size() : 0;
    case Pane::Orders:
      return model.state ? working_orders(*model.state).size() : 0;
    case Pane::Ladder:
    case Pane::Prints:
      return 0;
  }
  return 0;
}

std::optional<std::string> selected_symbol(const ScreenModel& model) {
  // The stored index can outrun a list that has since shrunk, so each case checks it and gives
  // nullopt past the end.
  const std::size_t row = model.selected[pane_index(model.focused_pane)];
  switch (model.focused_pane) {
    case Pane::Watch:
      if (row < model.watch.size()) return model.watch.symbols()[row];
      return std::nullopt;
    case Pane::Positions: {
      if (!model.state) return std::nullopt;
      auto rows = open_positions(*model.state);
      // position_symbol returns an optional of its own, so a listed position can still yield
      // nullopt.
      if (row < rows.size()) return position_symbol(*rows[row]);
      return std::nullopt;
    }
    case Pane::Orders: {
      if (!model.state) return std::nullopt;
      auto rows = working_orders(*model.state);
      if (row < rows.size()) return rows[row]->instrument;
      return std::nullopt;
    }
    // The ladder and prints panes have no selectable rows.
    case Pane::Ladder:
    case Pane::Prints:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lodestar::tui
