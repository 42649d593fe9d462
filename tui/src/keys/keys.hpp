// Keys: what the terminal layer reports, the chords hotkeys are written as,
// the decoder between the two, and the start-up check of [[hotkeys]].
//
// The terminal layer (ncurses get_wch) turns each read into a KeyEvent: a
// character (including control codes and Esc, 0x1B) or a named special key.
// KeyDecoder folds those into Chords: Esc followed by a key within the escape
// delay is Alt+key, a lone Esc becomes Esc once the delay has passed, control
// codes are Ctrl+letter. A shifted character is the character itself ('!' is
// Shift+!, 'C' is Shift+C): Shift is never stored for a printable character.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/config.hpp"
#include "lodestar/core/error.hpp"

namespace lodestar::tui {

enum class SpecialKey : std::uint8_t {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Enter,
  Esc,
  Tab,
  BackTab,  // Shift+Tab as terminals report it
  Space,    // only in chords; the terminal reports ' ' as a character
  Backspace,
  Insert,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  Up,
  Down,
  Left,
  Right,
  Resize,  // the terminal changed size; never part of a chord
};

// How long an Esc waits for the key that would make it Alt+key: the terminal
// layer's wait for an escape sequence and the decoder's pairing use this one.
inline constexpr std::chrono::milliseconds kEscapeDelay{25};

// One key read from the terminal, stamped with the moment it was read.
struct KeyEvent {
  bool is_special = false;
  char32_t ch = 0;  // when !is_special: the character or control code
  SpecialKey special = SpecialKey::Esc;
  std::chrono::steady_clock::time_point at{};

  static KeyEvent character(char32_t c) { return KeyEvent{false, c, SpecialKey::Esc, {}}; }
  static KeyEvent named(SpecialKey k) { return KeyEvent{true, 0, k, {}}; }
  bool operator==(const KeyEvent&) const = default;
};

namespace mod {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCtrl = 4;
}  // namespace mod

// Modifiers + one key, normalised so that equal keystrokes compare equal:
// a printable character never carries Shift (the character says it), Ctrl
// goes with a lower-case letter or Space, Shift+Tab is Tab with kShift.
struct Chord {
  std::uint8_t mods = 0;
  bool is_special = false;
  char32_t ch = 0;
  SpecialKey special = SpecialKey::Esc;

  static Chord character(char32_t c, std::uint8_t mods = 0);
  static Chord named(SpecialKey k, std::uint8_t mods = 0);

  auto operator<=>(const Chord&) const = default;
};

// Written in the hotkey grammar, modifiers in the order Ctrl, Alt, Shift:
// "Shift+!", "Alt+1", "Ctrl+L" (a letter under Ctrl is printed upper-case),
// "Shift+Tab", "F5", "Space", "q".
std::string to_string(const Chord& chord);

// Parses one chord as written in [[hotkeys]] `key`. The error text says what
// is wrong with it (without naming the binding).
Result<Chord> parse_chord(std::string_view text);

enum class Action : std::uint8_t {
  LimitBuy,
  LimitSell,
  CloseHalf,
  ClosePosition,
  CancelAll,
  StopSell,
  StopBuy,
  FlattenAll,
};
// "limit_buy", ...
std::string_view action_name(Action action);
std::optional<Action> parse_action(std::string_view name);
// "limit_buy, limit_sell, close_half, close_position, cancel_all, stop_sell,
// stop_buy, flatten_all".
std::string known_actions();

// A validated [[hotkeys]] entry. `binding` keeps what was written, for the
// help and for messages.
struct Hotkey {
  Chord chord;
  Action action = Action::LimitBuy;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  HotkeyBinding binding;
};

// One binding checked on its own (chord, action, quantity, price offset; not
// whether its chord is free: that is the key map's). The error names the
// binding as written (see validate_hotkeys in key_map.hpp).
Result<Hotkey> parse_hotkey(const HotkeyBinding& binding);
// "[[hotkeys]] key = \"F5\", action = \"buy\"": a binding as written, for messages.
std::string binding_label(const HotkeyBinding& binding);

// The hotkey bound to a chord, or null.
const Hotkey* find_hotkey(std::span<const Hotkey> hotkeys, const Chord& chord);

// Terminal key events -> chords. Single-threaded; times come from the caller.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  explicit KeyDecoder(std::chrono::milliseconds escape_delay = kEscapeDelay)
      : escape_delay_(escape_delay) {}

  // Chords completed by this event (none, one, or two when a held-back Esc
  // turned out to be alone). Resize events produce no chord.
  std::vector<Chord> feed(const KeyEvent& event, Clock::time_point now);
  // A held-back Esc whose delay has passed, as the chord Esc.
  std::optional<Chord> poll(Clock::time_point now);
  // When poll() next has something to give (for the caller's wait), if ever.
  std::optional<Clock::time_point> deadline() const;
  // Forgets a held-back Esc (used when input is discarded).
  void reset() { pending_escape_.reset(); }

 private:
  std::chrono::milliseconds escape_delay_;
  std::optional<Clock::time_point> pending_escape_;
};

// The chord of one event on its own (no Esc pairing): control codes become
// Ctrl+letter, 0x7F/0x08 Backspace, CR/LF Enter, 0x09 Tab, 0x1B Esc, BackTab
// Shift+Tab. Resize gives none.
std::optional<Chord> chord_of(const KeyEvent& event);

}  // namespace lodestar::tui
