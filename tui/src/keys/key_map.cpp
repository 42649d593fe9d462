/*
 * Holds the built-in key tables for each mode and builds a KeyMap from them, adding each
 * configured hotkey as a Normal row after checking its chord against Normal's rows. The
 * constructor copies every table into rows_ in KeyMode order; build parses and adds each binding,
 * stopping at the first error. find resolves a chord in one mode: an exact row, then a text row,
 * then an any-key row, with Log falling back to Normal. A hotkey row carries the index its Hotkey
 * takes in hotkeys_.
 */
#include "keys/key_map.hpp"

#include <fmt/format.h>

#include <utility>

namespace lodestar::tui {

namespace {

using K = KeyMatch;

// Normal's rows, in the order `?` lists them; a hotkey on any of these chords is refused by clash,
// naming the row's what.
const std::array<BuiltinKey, 19> kNormalKeys{{
    {Chord::named(SpecialKey::Tab), "Tab", "next pane", Command::NextPane},
    {Chord::named(SpecialKey::Tab, mod::kShift), "Shift+Tab", "previous pane",
     Command::PreviousPane},
    {Chord::named(SpecialKey::Up), "Up", "move up", Command::MoveUp},
    {Chord::named(SpecialKey::Down), "Down", "move down", Command::MoveDown},
    {Chord::character(U'k'), "k", "move up", Command::MoveUp},
    {Chord::character(U'j'), "j", "move down", Command::MoveDown},
    {Chord::named(SpecialKey::Enter), "Enter", "focus the selected symbol", Command::FocusSelected},
    {Chord::character(U'/'), "/", "add a symbol", Command::AddSymbol},
    {Chord::character(U'd'), "d", "remove the selected symbol", Command::RemoveSymbol},
    {Chord::character(U'c'), "c", "cancel the selected order", Command::CancelOrder},
    {Chord::character(U'o'), "o", "order ticket", Command::OpenTicket},
    {Chord::character(U'+'), "+", "move the selected order up", Command::MoveOrderUp},
    {Chord::character(U'-'), "-", "move the selected order down", Command::MoveOrderDown},
    {Chord::character(U'?'), "?", "help", Command::Help},
    {Chord::character(U'L'), "L", "log pane", Command::OpenLog},
    {Chord::character(U'r'), "r", "reconnect now", Command::Reconnect},
    {Chord::character(U'l', mod::kCtrl), "Ctrl+L", "redraw", Command::Redraw},
    {Chord::named(SpecialKey::Esc), "Esc", "close a dialog", Command::Close},
    {Chord::character(U'q'), "q", "quit", Command::Quit},
}};

// Up scrolls back to older lines.
const std::array<BuiltinKey, 8> kLogKeys{{
    {Chord::named(SpecialKey::Esc), "Esc", "close the log", Command::Close},
    {Chord::character(U'L'), "L", "close the log", Command::Close},
    {Chord::named(SpecialKey::Up), "Up", "older lines", Command::MoveUp},
    {Chord::character(U'k'), "k", "older lines", Command::MoveUp},
    {Chord::named(SpecialKey::Down), "Down", "newer lines", Command::MoveDown},
    {Chord::character(U'j'), "j", "newer lines", Command::MoveDown},
    {Chord::named(SpecialKey::PageUp), "PageUp", "older page", Command::PageUp},
    {Chord::named(SpecialKey::PageDown), "PageDown", "newer page", Command::PageDown},
}};

// q here closes the help rather than quitting, because only Log falls through to Normal.
const std::array<BuiltinKey, 9> kHelpKeys{{
    {Chord::named(SpecialKey::Esc), "Esc", "close the help", Command::Close},
    {Chord::character(U'?'), "?", "close the help", Command::Close},
    {Chord::character(U'q'), "q", "close the help", Command::Close},
    {Chord::named(SpecialKey::Up), "Up", "scroll up", Command::MoveUp},
    {Chord::character(U'k'), "k", "scroll up", Command::MoveUp},
    {Chord::named(SpecialKey::Down), "Down", "scroll down", Command::MoveDown},
    {Chord::character(U'j'), "j", "scroll down", Command::MoveDown},
    {Chord::named(SpecialKey::PageUp), "PageUp", "page up", Command::PageUp},
    {Chord::named(SpecialKey::PageDown), "PageDown", "page down", Command::PageDown},
}};

// Not an order confirmation: a `y` typed together with the `q` may answer it.
const std::array<BuiltinKey, 2> kQuitKeys{{
    {Chord::character(U'y'), "y", "quit", Command::QuitNow},
    {{}, "any other key", "stay", Command::Close, K::AnyKey},
}};

// Only y and Enter send; every other chord, Esc included, reaches the AnyKey row and refuses.
const std::array<BuiltinKey, 3> kConfirmKeys{{
    {Chord::character(U'y'), "y", "send", Command::Send},
    {Chord::named(SpecialKey::Enter), "Enter", "send", Command::Send},
    {{}, "any other key", "cancel, nothing sent", Command::Refuse, K::AnyKey},
}};

// With no AnyKey row, a Ctrl chord or an unlisted named key finds no row here and does nothing.
const std::array<BuiltinKey, 4> kInputKeys{{
    {Chord::named(SpecialKey::Enter), "Enter", "add", Command::Submit},
    {Chord::named(SpecialKey::Esc), "Esc", "cancel", Command::Close},
    {Chord::named(SpecialKey::Backspace), "Backspace", "delete a character", Command::DeleteChar},
    {{}, "a character", "typed", Command::TypeChar, K::AnyText},
}};

// Every key goes to the ticket, which knows its field and stage; the rows
// say what each does (in the review Enter/y send and any other key edits).
const std::array<BuiltinKey, 13> kTicketKeys{{
    {Chord::named(SpecialKey::Tab), "Tab", "next field", Command::TicketKey},
    {Chord::named(SpecialKey::Down), "Down", "next field", Command::TicketKey},
    {Chord::named(SpecialKey::Tab, mod::kShift), "Shift+Tab", "previous field", Command::TicketKey},
    {Chord::named(SpecialKey::Up), "Up", "previous field", Command::TicketKey},
    {Chord::named(SpecialKey::Left), "Left", "previous choice", Command::TicketKey},
    {Chord::named(SpecialKey::Right), "Right", "next choice", Command::TicketKey},
    {Chord::character(U'b'), "b", "side BUY", Command::TicketKey},
    {Chord::character(U's'), "s", "side SELL", Command::TicketKey},
    {Chord::named(SpecialKey::Backspace), "Backspace", "delete a character", Command::TicketKey},
    {Chord::named(SpecialKey::Enter), "Enter", "review; in the review, send", Command::TicketKey},
    {Chord::named(SpecialKey::Esc), "Esc", "close the ticket", Command::TicketKey},
    {{}, "a character", "typed into the field", Command::TicketKey, K::AnyText},
    {{}, "any other key", "in the review: back to the fields", Command::TicketKey, K::AnyKey},
}};

// Text means a character chord without Ctrl or Alt that is neither a control code below 0x20 nor
// DEL.
bool is_text(const Chord& chord) {
  return !chord.is_special && (chord.mods & (mod::kCtrl | mod::kAlt)) == 0 && chord.ch >= 0x20 &&
         chord.ch != 0x7F;
}

// Indexes by the mode's underlying value, which runs 0 to kKeyModes-1 in declaration order.
std::vector<KeyRow>& rows_of(std::array<std::vector<KeyRow>, kKeyModes>& rows, KeyMode mode) {
  return rows[static_cast<std::size_t>(mode)];
}

}  // namespace

// The switch has a case for each KeyMode; the empty span is reached only for a value outside the
// enum.
std::span<const BuiltinKey> builtin_keys(KeyMode mode) {
  switch (mode) {
    case KeyMode::Normal:
      return kNormalKeys;
    case KeyMode::Log:
      return kLogKeys;
    case KeyMode::Help:
      return kHelpKeys;
    case KeyMode::Quit:
      return kQuitKeys;
    case KeyMode::Confirm:
      return kConfirmKeys;
    case KeyMode::Input:
      return kInputKeys;
    case KeyMode::Ticket:
      return kTicketKeys;
  }
  return {};
}

std::string key_help_line(std::string_view name, std::string_view what) {
  // The name is left-aligned in 10 columns, e.g. "Tab" and "next pane" give "  Tab        next
  // pane".
  return fmt::format("  {:<10} {}", name, what);
}

// Lists Normal's built-in rows only; configured hotkeys are not included.
std::vector<std::string> builtin_help_lines() {
  std::vector<std::string> lines;
  for (const BuiltinKey& key : builtin_keys(KeyMode::Normal)) {
    lines.push_back(key_help_line(key.name, key.what));
  }
  return lines;
}

KeyMap::KeyMap() {
  // The cast relies on each mode's value equalling its index m.
  for (std::size_t m = 0; m < kKeyModes; ++m) {
    for (const BuiltinKey& key : builtin_keys(static_cast<KeyMode>(m))) {
      // Built-in rows leave the hotkey index at 0; it is read only for Command::Hotkey rows.
      rows_[m].push_back(KeyRow{key.match, key.chord, std::string(key.name), std::string(key.what),
                                key.command, 0});
    }
  }
}

// Bindings are added in order, so of two on one chord the later is refused, naming the earlier as
// already binding it.
Result<KeyMap> KeyMap::build(const std::vector<HotkeyBinding>& bindings) {
  KeyMap map;
  for (const HotkeyBinding& binding : bindings) {
    auto hotkey = parse_hotkey(binding);
    if (!hotkey) return hotkey.error();
    if (auto added = map.add_hotkey(std::move(hotkey).value()); !added) return added.error();
  }
  return map;
}

Status KeyMap::add_hotkey(Hotkey hotkey) {
  // The check runs against Normal's rows as they stand, hotkeys added so far included.
  if (std::string why = clash(hotkey.chord); !why.empty()) {
    return Error::config(fmt::format("{}: {}", binding_label(hotkey.binding), why));
  }
  rows_of(rows_, KeyMode::Normal)
      .push_back(KeyRow{KeyMatch::Chord, hotkey.chord, hotkey.binding.key, hotkey.binding.action,
                        Command::Hotkey, hotkeys_.size()});
  hotkeys_.push_back(std::move(hotkey));
  return {};
}

std::string KeyMap::clash(const Chord& chord) const {
  for (const KeyRow& row : rows(KeyMode::Normal)) {
    // Only exact-chord rows are compared; match-all rows never clash.
    if (row.match != KeyMatch::Chord || row.chord != chord) continue;
    if (row.command == Command::Hotkey) {
      return fmt::format("the chord {} is already bound by {}", to_string(chord),
                         binding_label(hotkey(row).binding));
    }
    return fmt::format("{} is a built-in key ({})", to_string(chord), row.what);
  }
  return {};
}

std::span<const KeyRow> KeyMap::rows(KeyMode mode) const {
  return rows_[static_cast<std::size_t>(mode)];
}

// An exact row returns at once wherever it stands; otherwise the first AnyText row that fits beats
// the first AnyKey row. In Ticket, b hits its own row, x takes the AnyText row, and F5, not text,
// takes the AnyKey row.
const KeyRow* KeyMap::find(KeyMode mode, const Chord& chord) const {
  const KeyRow* text = nullptr;
  const KeyRow* any = nullptr;
  for (const KeyRow& row : rows(mode)) {
    switch (row.match) {
      case KeyMatch::Chord:
        if (row.chord == chord) return &row;
        break;
      case KeyMatch::AnyText:
        if (text == nullptr && is_text(chord)) text = &row;
        break;
      case KeyMatch::AnyKey:
        if (any == nullptr) any = &row;
        break;
    }
  }
  if (text != nullptr) return text;
  if (any != nullptr) return any;
  // A chord Log lacks goes to Normal, e.g. Tab moves to the next pane and q quits while the log is
  // open.
  if (mode == KeyMode::Log) return find(KeyMode::Normal, chord);
  return nullptr;
}

// Builds a whole map only to return its hotkeys, so the check is exactly the one build performs.
Result<std::vector<Hotkey>> validate_hotkeys(const std::vector<HotkeyBinding>& bindings) {
  auto map = KeyMap::build(bindings);
  if (!map) return map.error();
  return map->hotkeys();
}

}  // namespace lodestar::tui
