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

// One read from the terminal.
struct KeyEvent {
  bool is_special = false;
  char32_t ch = 0;  // when !is_special: the character or control code
  SpecialKey special = SpecialKey::Esc;

  static KeyEvent character(char32_t c) { return KeyEvent{false, c, SpecialKey::Esc}; }
  static KeyEvent named(SpecialKey k) { return KeyEvent{true, 0, k}; }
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

// The fixed keys of the screen, shared by the app's dispatcher, the help and
// the hotkey check.
struct BuiltinKey {
  Chord chord;
  std::string_view name;  // as the help writes it: "?", "L", "Ctrl+L", "Shift+Tab"
  std::string_view what;  // "quit", "next pane", ...
};
std::span<const BuiltinKey> builtin_keys();
// The built-in key's description, or empty when the chord is free.
std::string_view builtin_key_use(const Chord& chord);

enum class Action : std::uint8_t { LimitBuy, LimitSell, CloseHalf, ClosePosition, CancelAll };
// "limit_buy", ...
std::string_view action_name(Action action);
std::optional<Action> parse_action(std::string_view name);
// "limit_buy, limit_sell, close_half, close_position, cancel_all".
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

// Checks every binding before the screen opens. The first fault is returned
// as a ConfigError naming the binding as written, e.g.
//   hotkey "Shift+1" (limit_buy): write the character it types, e.g. Shift+!
//   hotkey "F5" (buy): unknown action "buy"; known actions: limit_buy, ...
//   hotkey "!" (limit_sell): the chord Shift+! is already bound by hotkey "Shift+!" (limit_buy)
//   hotkey "q" (close_half): q is a built-in key (quit)
//   hotkey "F2" (limit_buy): limit_buy needs a positive quantity
//   hotkey "F3" (limit_sell): price_offset must not be negative (-0.05)
Result<std::vector<Hotkey>> validate_hotkeys(const std::vector<HotkeyBinding>& bindings);

// The hotkey bound to a chord, or null.
const Hotkey* find_hotkey(std::span<const Hotkey> hotkeys, const Chord& chord);

// Terminal key events -> chords. Single-threaded; times come from the caller.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  explicit KeyDecoder(std::chrono::milliseconds escape_delay = std::chrono::milliseconds(50))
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
