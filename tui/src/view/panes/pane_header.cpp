// The header line and the account metrics line.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/draw.hpp"
#include "view/format.hpp"
#include "view/panes/panes.hpp"

namespace lodestar::tui {
namespace {

struct Piece {
  std::string text;
  Style style;
};

// Gaps fall only between pieces: three pieces of widths 5, 3, 4 with gap 2 measure 16.
int width_of(const std::vector<Piece>& pieces, int gap) {
  int w = 0;
  for (const auto& p : pieces) w += text_width(p.text);
  return w + gap * (pieces.empty() ? 0 : static_cast<int>(pieces.size()) - 1);
}

// Returns the column after the last piece, as put reports it, whether or not the clip cut the
// text.
int put_pieces(Grid& grid, Rect clip, int x, int y, const std::vector<Piece>& pieces, int gap) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) x += gap;
    x = grid.put(clip, x, y, pieces[i].text, pieces[i].style);
  }
  return x;
}

std::string account_text(const AppState* state) {
  if (!state || !state->current_account) return "no account";
  const Account& a = *state->current_account;
  // The code is shown in parentheses only when present and different from the id, e.g. "U123
  // (main)".
  if (a.account_code && *a.account_code != a.id)
    return fmt::format("{} ({})", a.id, *a.account_code);
  return a.id;
}

std::vector<Piece> connection_pieces(const ScreenModel& m) {
  const Style header{Role::Header};
  const Style error{Role::Error};
  std::vector<Piece> out;
  const auto since_event =
      m.last_event_ms ? std::optional(m.now_ms - *m.last_event_ms) : std::nullopt;
  // The broker's own link, while the session to it stands.
  const char* broken = nullptr;
  // A lost server link is reported in place of a data-farm outage when both flags are set.
  if (m.state && m.state->link.servers_lost) {
    broken = "TWS: IB servers lost";
  } else if (m.state && m.state->link.data_farm_down) {
    broken = "market data farm down";
  }
  switch (m.connection.state) {
    case LinkState::Streaming:
      out.push_back(broken ? Piece{broken, error} : Piece{"streaming", header});
      if (since_event)
        out.push_back({fmt::format("last data {}", format_age(*since_event)), header});
      break;
    case LinkState::Idle:
      if (broken) out.push_back({broken, error});
      out.push_back(
          {since_event ? fmt::format("idle {}", format_age(*since_event)) : "idle", header});
      break;
    case LinkState::Disconnected:
      // Both disconnected states lead with the stale-data warning in the error style.
      out.push_back({"disconnected \u2014 data is stale", error});
      if (!m.connection.stopped_reason.empty()) {
        // The reason is on the message line; the header only says so.
        out.push_back({"not retrying", error});
      } else if (m.connection.retry_at_ms) {
        const std::int64_t left = std::max<std::int64_t>(0, *m.connection.retry_at_ms - m.now_ms);
        // Rounds up to whole seconds: 1500 ms left shows "retry in 2s", 1 ms shows "1s", a past
        // deadline shows "0s".
        out.push_back({fmt::format("retry in {}s", (left + 999) / 1000), header});
      }
      break;
    case LinkState::Reconnecting:
      out.push_back({"disconnected \u2014 data is stale", error});
      out.push_back({"reconnecting", header});
      break;
  }
  // The clock closes every connection group, in each state.
  out.push_back({format_clock(m.now_ms, m.utc_offset_s), header});
  return out;
}

}  // namespace

void draw_header(const ScreenModel& m, Grid& grid, Rect area) {
  if (area.empty()) return;
  const Style header{Role::Header};
  // The whole area takes the header style first, so blank columns and cut text share one
  // background.
  grid.fill(area, header);
  const int y = area.y;

  std::vector<Piece> left;
  left.push_back({"lodestar-tui", header});
  left.push_back({m.broker_name.empty() ? "-" : m.broker_name, header});
  left.push_back({account_text(m.state), header});
  std::optional<Piece> badge;
  if (m.state && m.state->current_account) {
    // An account that does not say it is paper money is treated as live.
    if (m.state->current_account->paper_money.value_or(false)) {
      badge = Piece{" PAPER ", Style{Role::Paper}};
    } else {
      badge = Piece{" LIVE ", Style{Role::Live}};
    }
  }
  const int badge_w = badge ? text_width(badge->text) : 0;
  std::vector<Piece> right = connection_pieces(m);

  // One column of margin each side. Narrow screens lose the program name,
  // then the gaps narrow, then the broker name goes; an account text still
  // too long is cut with "...". The badge and the connection state always show.
  const int inner = area.w - 2;
  int gap = 2;
  auto left_w = [&] { return width_of(left, gap) + (badge ? gap + badge_w : 0); };
  // At least three columns must separate the left group, badge included, from the right group.
  auto fits = [&] { return left_w() + 3 + width_of(right, gap) <= inner; };
  if (!fits()) left.erase(left.begin());
  if (!fits()) gap = 1;
  // The size check keeps the account text as the last left piece.
  if (!fits() && left.size() > 1) left.erase(left.begin());
  const int right_w = width_of(right, gap);
  // Example: area x 0, width 80, right group 30 wide: right_x is 49 and left_clip spans columns
  // 1..47, leaving column 48 blank.
  const int right_x = std::max(area.x + 1, area.right() - 1 - right_w);
  const Rect left_clip{area.x + 1, y, std::max(0, right_x - 2 - area.x), 1};
  // Room for the left pieces after reserving the gap and badge width.
  const int text_room = std::max(0, left_clip.w - (badge ? gap + badge_w : 0));
  if (width_of(left, gap) > text_room && !left.empty()) {
    // Only the last piece, the account text, is shortened, to the width left after the other
    // pieces and their gaps.
    const int others = width_of(left, gap) - text_width(left.back().text);
    left.back().text = clip_text(left.back().text, std::max(0, text_room - others));
  }
  // Clipping to text_room keeps the pieces out of the badge's columns.
  put_pieces(grid, Rect{left_clip.x, y, text_room, 1}, left_clip.x, y, left, gap);
  if (badge) {
    // If the text still overflows, the badge sits right after text_room, so it stays inside
    // left_clip.
    const int badge_x = left_clip.x + std::min(width_of(left, gap), text_room) + gap;
    grid.put(left_clip, badge_x, y, badge->text, badge->style);
  }
  put_pieces(grid, Rect{right_x, y, area.right() - right_x, 1}, right_x, y, right, gap);
}

void draw_metrics(const ScreenModel& m, Grid& grid, Rect area) {
  if (area.empty()) return;
  const AccountMetrics none;
  // A default AccountMetrics stands in when there is no state or no metrics.
  const AccountMetrics& x = (m.state && m.state->metrics) ? *m.state->metrics : none;
  auto pl_style = [](std::optional<double> v) {
    // For NaN, *v == *v is false, so NaN, like absent and zero, takes the default style.
    if (!v || !(*v == *v) || *v == 0.0) return Style{};
    return Style{*v > 0 ? Role::Positive : Role::Negative};
  };
  struct Item {
    const char* label;
    const char* short_label;
    std::string value;
    Style style;
    Style label_style = Style{Role::Title};
  };
  // With [risk] daily_loss_limit: the gate's day P/L beside the limit, or the
  // lock-out ("LOCKED day P/L -512.30 (limit 500)") in the alarm colours.
  const DayLossLine& loss = m.day_loss;
  // The gate's day P/L is preferred; the account metrics' day figure is used only when the gate
  // has none.
  const std::optional<double> day = loss.day_pl ? loss.day_pl : x.day_net_pl;
  std::string day_text = format_signed(day, 2);
  if (!loss.limit.empty()) day_text += " " + loss.limit;
  Item day_item{"Day P/L", "Day", day_text, pl_style(day)};
  if (!loss.locked.empty()) {
    // The first word of the lock-out text is dropped, since the label shows it. Without a space,
    // find gives npos, npos + 1 wraps to 0, and the whole text is kept.
    const std::string_view rest = std::string_view(loss.locked).substr(loss.locked.find(' ') + 1);
    day_item =
        Item{"LOCKED", "LOCKED", std::string(rest), Style{Role::Negative}, Style{Role::Live}};
  }
  const Item items[] = {
      {"Equity", "Eq", format_number(x.equity, 2), {}},
      {"Avail", "Avail", format_number(x.available_funds, 2), {}},
      {"BP", "BP", format_number(x.stock_buying_power, 2), {}},
      {"Open P/L", "Open", format_signed(x.open_pl, 2), pl_style(x.open_pl)},
      day_item,
  };
  // Two spaces between items keep grouped numbers apart from the next label;
  // short labels before squeezing the gaps.
  auto total = [&](bool short_labels) {
    int sum = 0;
    for (const auto& i : items) {
      sum += text_width(short_labels ? i.short_label : i.label) + 1 + text_width(i.value) + 2;
    }
    // Each item is label, a space, value and a two-column gap; the last gap is taken off.
    return sum - 2;
  };
  // Example: a sum of 70 on an area 70 wide exceeds the 68 inner columns, so short labels are
  // used. No further squeezing follows, and put clips any overflow at the area's right edge.
  const bool short_labels = total(false) > area.w - 2;
  int cx = area.x + 1;
  for (const auto& i : items) {
    cx = grid.put(area, cx, area.y, short_labels ? i.short_label : i.label, i.label_style);
    cx = grid.put(area, cx + 1, area.y, i.value, i.style) + 2;
  }
}

}  // namespace lodestar::tui
