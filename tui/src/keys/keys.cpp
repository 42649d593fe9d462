/*
 * Turns written hotkey bindings and raw terminal key events into the same Chord values so the two
 * compare equal. parse_chord peels Shift+, Alt+ and Ctrl+ prefixes and reads one printable code
 * point or a key name; normalise then refuses combinations a terminal cannot deliver distinctly,
 * and parse_hotkey adds the action and quantity checks. On the input side chord_of maps control
 * bytes to named keys or Ctrl letters, and KeyDecoder holds a lone Esc until escape_delay_ passes,
 * to tell an Alt prefix from a real Esc. Chord::character and Chord::named keep one form per key:
 * Shift is dropped from characters and BackTab becomes Shift+Tab.
 */
#include "keys/keys.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "keys/keys_text.hpp"
#include "lodestar/base/utf8.hpp"

namespace lodestar::tui {

namespace {

struct KeyName {
  std::string_view name;
  SpecialKey key;
};

// The names of the grammar, in the order they are listed in messages.
constexpr std::array<KeyName, 28> kKeyNames{{
    {"F1", SpecialKey::F1},
    {"F2", SpecialKey::F2},
    {"F3", SpecialKey::F3},
    {"F4", SpecialKey::F4},
    {"F5", SpecialKey::F5},
    {"F6", SpecialKey::F6},
    {"F7", SpecialKey::F7},
    {"F8", SpecialKey::F8},
    {"F9", SpecialKey::F9},
    {"F10", SpecialKey::F10},
    {"F11", SpecialKey::F11},
    {"F12", SpecialKey::F12},
    {"Enter", SpecialKey::Enter},
    {"Esc", SpecialKey::Esc},
    {"Tab", SpecialKey::Tab},
    {"Space", SpecialKey::Space},
    {"Backspace", SpecialKey::Backspace},
    {"Insert", SpecialKey::Insert},
    {"Delete", SpecialKey::Delete},
    {"Home", SpecialKey::Home},
    {"End", SpecialKey::End},
    {"PageUp", SpecialKey::PageUp},
    {"PageDown", SpecialKey::PageDown},
    {"Up", SpecialKey::Up},
    {"Down", SpecialKey::Down},
    {"Left", SpecialKey::Left},
    {"Right", SpecialKey::Right},
    // Not in the grammar; named for printing only.
    {"Shift+Tab", SpecialKey::BackTab},
}};
// The last entry, Shift+Tab, takes part neither in parsing nor in the listed names.
constexpr std::size_t kGrammarNames = kKeyNames.size() - 1;

// A key absent from the table prints as Resize.
std::string_view key_name(SpecialKey key) {
  for (const KeyName& n : kKeyNames) {
    if (n.key == key) return n.name;
  }
  return "Resize";
}

// Lowers ASCII only; bytes of other characters must match exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lets "ctrl+a", "pageup" and "PageUp" all parse.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_lower_letter(char32_t c) {
  return c >= U'a' && c <= U'z';
}
bool is_upper_letter(char32_t c) {
  return c >= U'A' && c <= U'Z';
}
bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// Characters typed with Shift on a US keyboard: printed with "Shift+" so a
// decoded '!' reads as the binding "Shift+!" does.
bool typed_with_shift(char32_t c) {
  if (is_upper_letter(c)) return true;
  constexpr std::u32string_view kShifted = U"~!@#$%^&*()_+{}|:\"<>?";
  return kShifted.find(c) != std::u32string_view::npos;
}

// What Shift+digit types on a US keyboard, for the hint.
char32_t shifted_digit(char32_t digit) {
  // Indexed by the digit's value: '1' gives '!', '0' gives ')'; digit must lie in '0'..'9'.
  constexpr std::u32string_view kRow = U")!@#$%^&*(";
  return kRow[digit - U'0'];
}

// One UTF-8 encoded code point filling all of `text`, or nullopt.
std::optional<char32_t> single_code_point(std::string_view text) {
  // The first character's encoded length must equal the whole text, so "ab" or "F5" falls through
  // to the key names.
  if (text.empty() || base::utf8_char_length(text, 0) != text.size()) return std::nullopt;
  return base::next_code_point(text);
}

bool is_printable(char32_t c) {
  // Excludes C0 controls, DEL and the C1 controls 0x80 to 0x9F.
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0);
}

std::string all_key_names() {
  std::string out;
  // Stops before the print-only Shift+Tab entry.
  for (std::size_t i = 0; i < kGrammarNames; ++i) {
    if (i > 0) out += ", ";
    out += kKeyNames[i].name;
  }
  return out;
}

// The chord the written modifiers and key stand for, or why none can arrive.
Result<Chord> normalise(std::uint8_t mods, bool special, char32_t ch, SpecialKey key) {
  // Among named keys, Ctrl is kept only with Space and Shift only with Tab: "Ctrl+Space" and
  // "Shift+Tab" pass, "Ctrl+Enter" and "Shift+F5" are refused.
  const bool shift = (mods & mod::kShift) != 0;
  const bool ctrl = (mods & mod::kCtrl) != 0;
  if (special) {
    if (ctrl && key != SpecialKey::Space) {
      return Error::config(fmt::format("terminals do not report Ctrl with {}", key_name(key)));
    }
    if (shift && key != SpecialKey::Tab) {
      return Error::config(fmt::format("terminals do not report Shift with {}", key_name(key)));
    }
    return Chord::named(key, mods);
  }
  if (ctrl) {
    // Ctrl with a character needs a letter; an upper-case letter is folded, so "Ctrl+A" and
    // "Ctrl+a" make one chord.
    if (!is_lower_letter(ch) && !is_upper_letter(ch)) {
      return Error::config("Ctrl goes with a letter or Space");
    }
    const char letter = static_cast<char>(is_upper_letter(ch) ? ch - U'A' + U'a' : ch);
    const char upper = static_cast<char>(letter - 'a' + 'A');
    if (shift) {
      return Error::config(
          fmt::format("Shift+Ctrl+{0} cannot be told apart from Ctrl+{0}: write Ctrl+{0}", upper));
    }
    // These letters send the same byte as Tab, Enter and Backspace, and chord_of decodes those
    // bytes as the named keys.
    switch (letter) {
      case 'i':
        return Error::config("Ctrl+I cannot be told apart from Tab");
      case 'm':
      case 'j':
        return Error::config(fmt::format("Ctrl+{} cannot be told apart from Enter", upper));
      case 'h':
        return Error::config("Ctrl+H cannot be told apart from Backspace");
      default:
        break;
    }
    return Chord::character(static_cast<char32_t>(letter), mods);
  }
  // The terminal delivers the shifted character itself, so "Shift+1" suggests "Shift+!" and
  // "Shift+a" suggests "Shift+A".
  if (shift && (is_lower_letter(ch) || is_digit(ch))) {
    std::string example = "Shift+";
    base::append_utf8(example,
                      is_digit(ch) ? shifted_digit(ch) : static_cast<char32_t>(ch - U'a' + U'A'));
    return Error::config("write the character it types, e.g. " + example);
  }
  // Chord::character drops any remaining Shift, so "Shift+A" equals "A" and "Shift+!" equals "!".
  return Chord::character(ch, mods);
}

Error binding_error(const HotkeyBinding& b, std::string_view why) {
  return Error::config(fmt::format("{}: {}", binding_label(b), why));
}

}  // namespace

std::string binding_label(const HotkeyBinding& b) {
  return fmt::format("[[hotkeys]] key = {}, action = {}", quote_text(b.key), quote_text(b.action));
}

Chord Chord::character(char32_t c, std::uint8_t mods) {
  Chord chord;
  // Space is always a named chord, however it was written or typed.
  if (c == U' ') return named(SpecialKey::Space, mods);
  // The character says whether Shift was held.
  chord.mods = static_cast<std::uint8_t>(mods & ~mod::kShift);
  chord.ch = c;
  return chord;
}

Chord Chord::named(SpecialKey k, std::uint8_t mods) {
  Chord chord;
  chord.is_special = true;
  chord.mods = mods;
  chord.special = k;
  // Folded so BackTab from the terminal equals a parsed "Shift+Tab".
  if (k == SpecialKey::BackTab) {
    chord.special = SpecialKey::Tab;
    chord.mods |= mod::kShift;
  }
  return chord;
}

// Modifiers print as Ctrl+, then Alt+; a Ctrl character is upper-cased (Ctrl+L), and a character
// typed with Shift gains "Shift+", so '!' prints "Shift+!" and 'A' prints "Shift+A".
std::string to_string(const Chord& chord) {
  std::string out;
  if (chord.mods & mod::kCtrl) out += "Ctrl+";
  if (chord.mods & mod::kAlt) out += "Alt+";
  if (chord.is_special) {
    if (chord.mods & mod::kShift) out += "Shift+";
    out += key_name(chord.special);
    return out;
  }
  if (chord.mods & mod::kCtrl) {
    out += static_cast<char>(is_lower_letter(chord.ch) ? chord.ch - U'a' + U'A' : chord.ch);
    return out;
  }
  if (typed_with_shift(chord.ch)) out += "Shift+";
  base::append_utf8(out, chord.ch);
  return out;
}

Result<Chord> parse_chord(std::string_view text) {
  if (text.empty()) return Error::config("the key is empty");
  struct Modifier {
    std::string_view prefix;
    std::uint8_t bit;
  };
  constexpr std::array<Modifier, 3> kModifiers{
      {{"Shift+", mod::kShift}, {"Alt+", mod::kAlt}, {"Ctrl+", mod::kCtrl}}};
  std::uint8_t mods = 0;
  std::string_view rest = text;
  // Repeats until no prefix matches, so modifiers may come in any order and any case, e.g.
  // "alt+Ctrl+x".
  for (bool found = true; found;) {
    found = false;
    for (const Modifier& m : kModifiers) {
      // A trailing "+" after the modifiers is the key itself ("Ctrl++").
      if (rest.size() > m.prefix.size() && iequals(rest.substr(0, m.prefix.size()), m.prefix)) {
        // E.g. "Ctrl+ctrl+a" gives "Ctrl is written twice".
        if (mods & m.bit) {
          return Error::config(
              fmt::format("{} is written twice", m.prefix.substr(0, m.prefix.size() - 1)));
        }
        mods |= m.bit;
        rest.remove_prefix(m.prefix.size());
        found = true;
      }
    }
  }
  if (auto cp = single_code_point(rest)) {
    if (!is_printable(*cp)) return Error::config("the key is not a printable character");
    // A written space becomes the named Space key, so "Ctrl+ " is accepted like "Ctrl+Space".
    if (*cp == U' ') return normalise(mods, true, 0, SpecialKey::Space);
    return normalise(mods, false, *cp, SpecialKey::Esc);
  }
  // Every grammar name is longer than one character, so it cannot collide with the
  // single-character case above.
  for (std::size_t i = 0; i < kGrammarNames; ++i) {
    if (iequals(rest, kKeyNames[i].name)) return normalise(mods, true, 0, kKeyNames[i].key);
  }
  return Error::config(fmt::format("unknown key {} (a printable character or one of {})",
                                   quote_text(rest), all_key_names()));
}

std::string_view action_name(Action action) {
  switch (action) {
    case Action::LimitBuy:
      return "limit_buy";
    case Action::LimitSell:
      return "limit_sell";
    case Action::CloseHalf:
      return "close_half";
    case Action::ClosePosition:
      return "close_position";
    case Action::CancelAll:
      return "cancel_all";
    case Action::StopSell:
      return "stop_sell";
    case Action::StopBuy:
      return "stop_buy";
    case Action::FlattenAll:
      return "flatten_all";
  }
  // Reached only for a value outside the enum.
  return "?";
}

namespace {
// Fixes both the order of the lookup and the order known_actions lists.
constexpr std::array<Action, 8> kActions{
    Action::LimitBuy,  Action::LimitSell, Action::CloseHalf, Action::ClosePosition,
    Action::CancelAll, Action::StopSell,  Action::StopBuy,   Action::FlattenAll};
}  // namespace

std::optional<Action> parse_action(std::string_view name) {
  for (Action a : kActions) {
    // The match is exact and case-sensitive, unlike key names.
    if (action_name(a) == name) return a;
  }
  return std::nullopt;
}

std::string known_actions() {
  std::string out;
  for (Action a : kActions) {
    if (!out.empty()) out += ", ";
    out += action_name(a);
  }
  return out;
}

Result<Hotkey> parse_hotkey(const HotkeyBinding& b) {
  auto chord = parse_chord(b.key);
  // The chord's own message is wrapped with the binding as written.
  if (!chord) return binding_error(b, chord.error().payload());
  const std::optional<Action> action = parse_action(b.action);
  if (!action) {
    return binding_error(b, fmt::format("unknown action {}; known actions: {}",
                                        quote_text(b.action), known_actions()));
  }
  // Only the four order-placing actions require a quantity; the others accept any.
  if (*action == Action::LimitBuy || *action == Action::LimitSell || *action == Action::StopSell ||
      *action == Action::StopBuy) {
    if (!b.quantity) {
      return binding_error(b, fmt::format("{} needs a positive quantity", b.action));
    }
    // The negated comparison also rejects NaN; isfinite rejects infinities.
    if (!(*b.quantity > 0) || !std::isfinite(*b.quantity)) {
      return binding_error(
          b, fmt::format("{} needs a positive quantity (got {})", b.action, *b.quantity));
    }
  }
  // Optional for every action; when given it must be finite and not below zero, so -0.0 passes.
  if (b.price_offset) {
    if (!std::isfinite(*b.price_offset)) {
      return binding_error(b,
                           fmt::format("price_offset must be a number (got {})", *b.price_offset));
    }
    if (*b.price_offset < 0) {
      return binding_error(b,
                           fmt::format("price_offset must not be negative ({})", *b.price_offset));
    }
  }
  // The binding travels with the Hotkey so clash can later name it as written.
  return Hotkey{*chord, *action, b.quantity, b.price_offset, b};
}

// Returns the first hotkey on the chord.
const Hotkey* find_hotkey(std::span<const Hotkey> hotkeys, const Chord& chord) {
  for (const Hotkey& h : hotkeys) {
    if (h.chord == chord) return &h;
  }
  return nullptr;
}

// Resize yields no chord; a named event is taken with no modifiers.
std::optional<Chord> chord_of(const KeyEvent& event) {
  if (event.is_special) {
    if (event.special == SpecialKey::Resize) return std::nullopt;
    return Chord::named(event.special);
  }
  const char32_t c = event.ch;
  switch (c) {
    case 0x00:
      // Terminals send 0x00 for Ctrl+Space.
      return Chord::named(SpecialKey::Space, mod::kCtrl);
    case 0x08:
    case 0x7F:
      return Chord::named(SpecialKey::Backspace);
    case 0x09:
      return Chord::named(SpecialKey::Tab);
    case 0x0A:
    case 0x0D:
      return Chord::named(SpecialKey::Enter);
    case 0x1B:
      return Chord::named(SpecialKey::Esc);
    default:
      break;
  }
  // 0x01 to 0x1A map to Ctrl letters: 0x0C gives Ctrl+l, which matches Normal's redraw row.
  if (c < 0x1B) return Chord::character(U'a' + c - 1, mod::kCtrl);
  // 0x1C..0x1F: Ctrl with \ ] ^ _ ; never bound, but not to be taken for the characters.
  if (c < 0x20) return Chord::character(U'\\' + c - 0x1C, mod::kCtrl);
  return Chord::character(c);
}

namespace {
bool is_escape(const KeyEvent& e) {
  return e.is_special ? e.special == SpecialKey::Esc : e.ch == 0x1B;
}
}  // namespace

// pending_escape_ holds the time of an Esc not yet emitted. An event within escape_delay_ of it
// comes out with Alt and the Esc is consumed; a later event first flushes the Esc, then is handled
// afresh, possibly as a new pending Esc. Resize is dropped without touching that state.
std::vector<Chord> KeyDecoder::feed(const KeyEvent& event, Clock::time_point now) {
  std::vector<Chord> out;
  if (event.is_special && event.special == SpecialKey::Resize) return out;
  if (pending_escape_) {
    if (now - *pending_escape_ <= escape_delay_) {
      pending_escape_.reset();
      if (auto chord = chord_of(event)) {
        // A second Esc within the delay becomes Alt+Esc, since this branch does not test for Esc.
        chord->mods |= mod::kAlt;
        out.push_back(*chord);
      }
      return out;
    }
    // The Esc was alone.
    pending_escape_.reset();
    out.push_back(Chord::named(SpecialKey::Esc));
  }
  if (is_escape(event)) {
    pending_escape_ = now;
    return out;
  }
  if (auto chord = chord_of(event)) out.push_back(*chord);
  return out;
}

// Emits the held Esc once strictly more than escape_delay_ has passed with no follower.
std::optional<Chord> KeyDecoder::poll(Clock::time_point now) {
  if (!pending_escape_ || now - *pending_escape_ <= escape_delay_) return std::nullopt;
  pending_escape_.reset();
  return Chord::named(SpecialKey::Esc);
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::deadline() const {
  if (!pending_escape_) return std::nullopt;
  // One millisecond past the delay, because poll keeps waiting while the elapsed time is exactly
  // escape_delay_.
  return *pending_escape_ + escape_delay_ + std::chrono::milliseconds(1);
}

}  // namespace lodestar::tui
