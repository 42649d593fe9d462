// Everything one frame shows. Owned and filled by the UI thread; the
// renderers only read it. Times are epoch milliseconds; the renderers turn
// them into local clock times with utc_offset_s, so drawing stays pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/link_state.hpp"
#include "lodestar/core/events.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"
#include "view/prints_ring.hpp"
#include "view/ring.hpp"
#include "watch/watchlist.hpp"

namespace lodestar::tui {

// Panes that take the keyboard focus come first (Tab cycles through those).
enum class Pane : std::uint8_t { Watch, Positions, Orders, Ladder, Prints };
inline constexpr std::size_t kPaneCount = 5;
inline constexpr std::size_t kFocusablePanes = 3;
inline std::size_t pane_index(Pane p) {
  return static_cast<std::size_t>(p);
}

struct Connection {
  LinkState state = LinkState::Streaming;
  // Disconnected: when the next attempt starts (a countdown is shown).
  std::optional<std::int64_t> retry_at_ms;
  // Retries stopped (login or live-account refusal): why. The header says
  // "not retrying" and the message line shows the reason while this is set.
  std::string stopped_reason;
};

enum class MessageKind : std::uint8_t { Info, Error };

struct Message {
  std::string text;
  std::int64_t time_ms = 0;
  MessageKind kind = MessageKind::Info;
};

inline constexpr std::size_t kLogLinesKept = 1000;

struct LogPane {
  bool open = false;
  Ring<std::string> lines{kLogLinesKept};
  // Lines scrolled back from the newest (0 = the newest line at the bottom).
  std::size_t scroll = 0;
};

struct Dialog {
  // Quit is the `q` question: not an order confirmation, so a `y` typed with
  // the `q` may answer it.
  enum class Kind : std::uint8_t { Help, AddSymbol, Confirm, Quit };
  Kind kind = Kind::Help;
  std::string title;
  std::vector<std::string> lines;
  std::string input;       // AddSymbol: what has been typed so far
  std::string footer;      // e.g. "y/Enter send   any other key cancels"
  std::size_t scroll = 0;  // Help: first line shown
  // Confirm: set by the loop once a frame showing the dialog has been sent to
  // the terminal. Until then no key reaches it.
  bool armed = false;
};

// The order ticket (`o`) as drawn over the panes: one row per field with its
// error beside it, or, once Enter was pressed, the review of what will be sent.
struct TicketRow {
  std::string label;  // "Side", "Quantity", ...
  std::string value;  // as typed; "-" for a price the type does not use
  std::string error;  // shown beside the field; empty when none
  bool focused = false;
  bool choice = false;  // Left/Right cycle it
};

struct TicketView {
  std::string title;
  std::vector<TicketRow> rows;
  std::vector<std::string> review;  // set while reviewing
  std::string footer;
  // Live account: the review is the order's confirmation and takes no key
  // until a frame showing it has reached the terminal (set by the loop).
  bool confirm = false;
  bool armed = false;
};

// [risk] daily_loss_limit on the header, filled by the risk gate.
struct DayLossLine {
  std::optional<double> day_pl;  // replaces the metrics' day P/L when set
  std::string limit;             // "(limit 500)" beside it, when a limit is set
  std::string locked;            // "LOCKED day P/L -512.30 (limit 500)" while locked
};

// A quote received longer ago than this is drawn dimmed.
inline constexpr std::int64_t kStaleQuoteMs = 5000;

struct ScreenModel {
  // The session's state (never null while the screen is up; null draws as empty).
  const AppState* state = nullptr;
  std::string broker_name;
  bool streams_market_data = true;
  Connection connection;
  std::optional<std::int64_t> last_event_ms;
  std::int64_t now_ms = 0;
  std::int32_t utc_offset_s = 0;  // local time = UTC + this

  WatchList watch;
  std::string focused_symbol;  // the symbol of the ladder and prints
  Pane focused_pane = Pane::Watch;
  std::array<std::size_t, kPaneCount> selected{};  // selected row per pane

  // The focused symbol's last book (ignored when its symbol is not the focused one).
  std::optional<event::DepthUpdated> depth;
  PrintsRing prints;
  // When the last quote of each symbol arrived here.
  std::map<std::string, std::int64_t> quote_received_ms;

  std::optional<Message> message;
  LogPane log;
  std::optional<Dialog> dialog;
  std::optional<TicketView> ticket;
  // Orders (by chain or order id) being moved by cancel and replacement:
  // their status reads "replacing".
  std::set<std::string> replacing;
  DayLossLine day_loss;
};

// What can be trusted on the screen. Every pane is stale while the session is
// away or the broker has lost its own servers (TWS 1100); the quotes (and what
// is priced from them) while a market data farm is down.
bool all_panes_stale(const ScreenModel& model);
bool quotes_stale(const ScreenModel& model);

// Orders the orders pane lists, in its row order: the current account's
// orders whose status is not final.
bool is_working(const Order& order);
std::vector<const Order*> working_orders(const AppState& state);
// Positions the positions pane lists, in its row order (zero quantities left out).
std::vector<const Position*> open_positions(const AppState& state);

// The symbol on the selected row of the focused pane (watch, positions,
// orders), or nullopt when that pane is empty.
std::optional<std::string> selected_symbol(const ScreenModel& model);
// Rows of a pane as listed; for moving the selection.
std::size_t pane_rows(const ScreenModel& model, Pane pane);

}  // namespace lodestar::tui
