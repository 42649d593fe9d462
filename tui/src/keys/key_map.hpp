// The key maps: one table of rows per mode. A row is a chord (or "any
// printable character", or "any other key") and the command it stands for.
// Built-in keys and [[hotkeys]] are rows of the same tables, and the same rows
// drive the app's dispatch, the `?` help and the start-up check that no two
// bindings share a chord: a key exists in exactly one place.
//
// Adding keys:
// - A built-in key: one row in its mode's table in key_map.cpp (kNormalKeys,
//   kTicketKeys, ...) naming a Command, plus the command's case in the app's
//   dispatch (App::run_command; commands the trading desk answers go through
//   to TradingDesk::on_key). Normal's rows are listed by `?`, and a hotkey
//   written on the same chord is refused at start-up naming the row's `what`.
// - A mode: a KeyMode value (before kKeyModes' count), its table and its case
//   in builtin_keys(), and App::key_mode() saying when it is current. Every
//   row of the ticket's table is Command::TicketKey: the ticket itself knows
//   its field and stage.
// - A hotkey action: an Action and its name in keys.cpp, its plan in the
//   planner; it needs no row here, every [[hotkeys]] entry becomes a
//   Normal row with Command::Hotkey.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/keys.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/core/error.hpp"

namespace lodestar::tui {

// The screen's modes, each with its own key map. Normal: the panes; Log: the
// log pane is open (a key its map lacks falls through to Normal); Help, Quit,
// Confirm, Input: the dialog of that kind is open (a key its map lacks does
// nothing); Ticket: the order ticket.
enum class KeyMode : std::uint8_t { Normal, Log, Help, Quit, Confirm, Input, Ticket };
inline constexpr std::size_t kKeyModes = 7;

// What a key does. The app runs the screen's own commands; Hotkey,
// CancelOrder, Help, Send and Refuse belong to the trading desk.
enum class Command : std::uint8_t {
  NextPane,
  PreviousPane,
  MoveUp,
  MoveDown,
  PageUp,
  PageDown,
  FocusSelected,
  AddSymbol,
  RemoveSymbol,
  CancelOrder,
  Help,
  OpenLog,
  Reconnect,
  Redraw,
  Close,
  Quit,
  QuitNow,     // Quit: the answer `y`
  Submit,      // Input: take what was typed
  TypeChar,    // Input: the chord's character joins the text
  DeleteChar,  // Input: Backspace
  Send,        // Confirm: send what the dialog shows
  Refuse,      // Confirm: close it, nothing sent
  Hotkey,      // a [[hotkeys]] binding: KeyMap::hotkey(row)
  OpenTicket,  // `o`: the order ticket for the focused symbol
  MoveOrderUp,
  MoveOrderDown,
  TicketKey,  // Ticket: the ticket takes the chord (fields, typing, review, send)
};

enum class KeyMatch : std::uint8_t {
  Chord,    // exactly `chord`
  AnyText,  // a printable character without Ctrl or Alt
  AnyKey,   // any key the mode has no other row for
};

// A built-in row as written in the tables.
struct BuiltinKey {
  Chord chord;
  std::string_view name;  // as the help writes it: "?", "L", "Ctrl+L", "Shift+Tab"
  std::string_view what;  // "quit", "next pane", ...
  Command command = Command::Close;
  KeyMatch match = KeyMatch::Chord;
};
// The built-in rows of a mode, in the order the help lists them.
std::span<const BuiltinKey> builtin_keys(KeyMode mode = KeyMode::Normal);
// The help's line for a row: "  {name:<10} {what}".
std::string key_help_line(std::string_view name, std::string_view what);
// Normal's built-in keys as the help lists them.
std::vector<std::string> builtin_help_lines();

struct KeyRow {
  KeyMatch match = KeyMatch::Chord;
  Chord chord;
  std::string name;  // the key as the help writes it (a hotkey: as configured)
  std::string what;  // a built-in key's use; a hotkey: its action's name
  Command command = Command::Close;
  std::size_t hotkey = 0;  // Command::Hotkey: index into KeyMap::hotkeys()
};

class KeyMap {
 public:
  // The built-in keys only; no hotkeys.
  KeyMap();
  // The built-in keys and a Normal row per binding. The first faulty binding
  // is refused as a ConfigError naming it as written (see validate_hotkeys).
  static Result<KeyMap> build(const std::vector<HotkeyBinding>& bindings);

  // The row `chord` finds in `mode`: an exact chord first, then AnyText, then
  // AnyKey; Log falls through to Normal. Null when nothing takes it.
  const KeyRow* find(KeyMode mode, const Chord& chord) const;
  std::span<const KeyRow> rows(KeyMode mode) const;
  const std::vector<Hotkey>& hotkeys() const { return hotkeys_; }
  // The binding of a Command::Hotkey row.
  const Hotkey& hotkey(const KeyRow& row) const { return hotkeys_.at(row.hotkey); }
  // Why a hotkey may not take `chord` ("q is a built-in key (quit)", "the
  // chord Shift+! is already bound by ..."), or empty when it is free.
  std::string clash(const Chord& chord) const;

 private:
  Result<void> add_hotkey(Hotkey hotkey);

  std::array<std::vector<KeyRow>, kKeyModes> rows_;
  std::vector<Hotkey> hotkeys_;
};

// Checks every binding before the screen opens (KeyMap::build's check). The
// first fault is returned as a ConfigError naming the binding as written, e.g.
//   [[hotkeys]] key = "Shift+1", action = "limit_buy": write the character it types, e.g. Shift+!
//   [[hotkeys]] key = "F5", action = "buy": unknown action "buy"; known actions: limit_buy, ...
//   [[hotkeys]] key = "!", action = "limit_sell": the chord Shift+! is already bound by
//     [[hotkeys]] key = "Shift+!", action = "limit_buy"
//   [[hotkeys]] key = "q", action = "close_half": q is a built-in key (quit)
//   [[hotkeys]] key = "F2", action = "limit_buy": limit_buy needs a positive quantity
//   [[hotkeys]] key = "F3", action = "limit_sell": price_offset must not be negative (-0.05)
Result<std::vector<Hotkey>> validate_hotkeys(const std::vector<HotkeyBinding>& bindings);

}  // namespace lodestar::tui
