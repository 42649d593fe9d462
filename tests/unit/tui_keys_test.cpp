// Hotkey chords as written in [[hotkeys]], their start-up check, and the
// decoder from terminal key events to chords.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "keys/key_map.hpp"
#include "keys/keys.hpp"

namespace lodestar::tui {
namespace {

using namespace std::chrono_literals;

// Flattens both outcomes to one string, the canonical chord text or "error: " plus the payload, so
// a single table can hold accepted and refused forms side by side.
std::string parsed(const std::string& text) {
  auto chord = parse_chord(text);
  return chord ? to_string(*chord) : "error: " + chord.error().payload();
}

// Modifier names are matched without regard to case ("SHIFT+C", "alt+shift+!"). The key after them
// decides Shift: a shifted character implies it, while Shift with a lower-case letter is refused.
// Ctrl letters are upper-cased, and modifiers always print as Ctrl, Alt, Shift in that order.
TEST(TuiChordParse, WrittenFormsAndTheirCanonicalText) {
  struct Case {
    const char* written;
    const char* canonical;
  };
  const Case cases[] = {
      // The defaults.
      {"Shift+!", "Shift+!"},
      {"Shift+@", "Shift+@"},
      {"Alt+1", "Alt+1"},
      {"Alt+2", "Alt+2"},
      {"Shift+C", "Shift+C"},
      {"Shift+X", "Shift+X"},
      // A shifted character is the character; Shift is implied by it.
      {"!", "Shift+!"},
      {"C", "Shift+C"},
      {"shift+c", "error: write the character it types, e.g. Shift+C"},
      {"SHIFT+C", "Shift+C"},
      {"alt+shift+!", "Alt+Shift+!"},
      {"Shift+Alt+!", "Alt+Shift+!"},
      {"x", "x"},
      {"-", "-"},
      {"é", "é"},
      {"+", "Shift++"},
      {"Alt++", "Alt+Shift++"},
      {"Ctrl+l", "Ctrl+L"},
      {"ctrl+L", "Ctrl+L"},
      {"Alt+Ctrl+k", "Ctrl+Alt+K"},
      {"Ctrl+Space", "Ctrl+Space"},
      {" ", "Space"},
      {"space", "Space"},
      {"f5", "F5"},
      {"Alt+PageDown", "Alt+PageDown"},
      {"Shift+Tab", "Shift+Tab"},
      {"Alt+Esc", "Alt+Esc"},
  };
  // Streaming the written form names the failing row, since one EXPECT covers the whole table.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.written), c.canonical) << c.written;
}

// Each refusal explains itself. Ctrl+I, Ctrl+M and Ctrl+H send the same codes as Tab, Enter and
// Backspace, as the decoder table below shows. Unknown-key messages spell out every named key, so
// adding or renaming a named key changes these expected strings.
TEST(TuiChordParse, ChordsNoTerminalCanTellApartAreRefused) {
  struct Case {
    const char* written;
    const char* error;
  };
  const Case cases[] = {
      {"", "the key is empty"},
      {"Shift+1", "write the character it types, e.g. Shift+!"},
      {"Shift+9", "write the character it types, e.g. Shift+("},
      {"Shift+a", "write the character it types, e.g. Shift+A"},
      {"Ctrl+F5", "terminals do not report Ctrl with F5"},
      {"Shift+Up", "terminals do not report Shift with Up"},
      {"Shift+Space", "terminals do not report Shift with Space"},
      {"Ctrl+!", "Ctrl goes with a letter or Space"},
      {"Ctrl+Shift+a", "Shift+Ctrl+A cannot be told apart from Ctrl+A: write Ctrl+A"},
      {"Ctrl+i", "Ctrl+I cannot be told apart from Tab"},
      {"Ctrl+M", "Ctrl+M cannot be told apart from Enter"},
      {"Ctrl+h", "Ctrl+H cannot be told apart from Backspace"},
      {"Alt+alt+x", "Alt is written twice"},
      {"\x01", "the key is not a printable character"},
      {"F13",
       "unknown key \"F13\" (a printable character or one of F1, F2, F3, F4, F5, F6, F7, F8, F9, "
       "F10, F11, F12, Enter, Esc, Tab, Space, Backspace, Insert, Delete, Home, End, PageUp, "
       "PageDown, Up, Down, Left, Right)"},
      {"Shift+",
       "unknown key \"Shift+\" (a printable character or one of F1, F2, F3, F4, F5, F6, "
       "F7, F8, F9, F10, F11, F12, Enter, Esc, Tab, Space, Backspace, Insert, Delete, "
       "Home, End, PageUp, PageDown, Up, Down, Left, Right)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.written), std::string("error: ") + c.error) << c.written;
  }
}

// The six defaults validate in the order written, each keeping its original binding. An empty list
// is valid and yields no hotkeys rather than an error.
TEST(TuiHotkeyCheck, TheDefaultsPass) {
  auto hotkeys = validate_hotkeys(default_hotkeys());
  ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
  ASSERT_EQ(hotkeys->size(), 6u);
  const Action actions[] = {Action::LimitBuy,  Action::LimitBuy,  Action::LimitSell,
                            Action::LimitSell, Action::CloseHalf, Action::ClosePosition};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*hotkeys)[i].action, actions[i]);
    EXPECT_EQ((*hotkeys)[i].binding, default_hotkeys()[i]);
  }
  // The third default is Alt+1, a limit_sell, carrying a price offset of 0.05.
  EXPECT_EQ(to_string((*hotkeys)[2].chord), "Alt+1");
  EXPECT_EQ((*hotkeys)[2].price_offset, 0.05);
  ASSERT_TRUE(validate_hotkeys({}));
  EXPECT_TRUE(validate_hotkeys({})->empty());
}

// Every message quotes key and action exactly as the user wrote them, not in canonical form
// ("ctrl+l" stays lower-case). A duplicate is reported on the later binding and names the earlier
// one, because "!" and "Shift+!" are the same chord. Quantities are checked only for the limit
// actions (missing, zero, negative and NaN are all refused). price_offset must be finite and not
// negative.
TEST(TuiHotkeyCheck, EachRefusalNamesTheBindingAsWritten) {
  struct Case {
    std::vector<HotkeyBinding> bindings;
    const char* message;
  };
  const Case cases[] = {
      {{{"Shift+1", "limit_buy", 1.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"Shift+1\", action = \"limit_buy\": write the character "
       "it types, e.g. Shift+!"},
      {{{"Hyper+x", "close_half", std::nullopt, std::nullopt}},
       "config error: [[hotkeys]] key = \"Hyper+x\", action = \"close_half\": unknown key "
       "\"Hyper+x\" (a printable character or one of F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, "
       "F11, F12, Enter, Esc, Tab, Space, Backspace, Insert, Delete, Home, End, PageUp, PageDown, "
       "Up, Down, Left, Right)"},
      {{{"F5", "buy", 1.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"F5\", action = \"buy\": unknown action \"buy\"; known "
       "actions: limit_buy, limit_sell, close_half, close_position, cancel_all, stop_sell, "
       "stop_buy, flatten_all"},
      {{{"Shift+!", "limit_buy", 1.0, std::nullopt}, {"!", "limit_sell", 1.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"!\", action = \"limit_sell\": the chord Shift+! is "
       "already bound by [[hotkeys]] key = \"Shift+!\", action = \"limit_buy\""},
      {{{"q", "close_position", std::nullopt, std::nullopt}},
       "config error: [[hotkeys]] key = \"q\", action = \"close_position\": q is a built-in key "
       "(quit)"},
      {{{"ctrl+l", "cancel_all", std::nullopt, std::nullopt}},
       "config error: [[hotkeys]] key = \"ctrl+l\", action = \"cancel_all\": Ctrl+L is a "
       "built-in key (redraw)"},
      {{{"Shift+Tab", "cancel_all", std::nullopt, std::nullopt}},
       "config error: [[hotkeys]] key = \"Shift+Tab\", action = \"cancel_all\": Shift+Tab is a "
       "built-in key (previous pane)"},
      {{{"F2", "limit_buy", std::nullopt, std::nullopt}},
       "config error: [[hotkeys]] key = \"F2\", action = \"limit_buy\": limit_buy needs a "
       "positive quantity"},
      {{{"F2", "limit_sell", 0.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"F2\", action = \"limit_sell\": limit_sell needs a "
       "positive quantity (got 0)"},
      {{{"F2", "limit_sell", -5.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"F2\", action = \"limit_sell\": limit_sell needs a "
       "positive quantity (got -5)"},
      {{{"F2", "limit_buy", std::numeric_limits<double>::quiet_NaN(), std::nullopt}},
       "config error: [[hotkeys]] key = \"F2\", action = \"limit_buy\": limit_buy needs a "
       "positive quantity (got nan)"},
      {{{"F3", "limit_sell", 1.0, -0.05}},
       "config error: [[hotkeys]] key = \"F3\", action = \"limit_sell\": price_offset must not "
       "be negative (-0.05)"},
      {{{"F3", "close_half", std::nullopt, std::numeric_limits<double>::infinity()}},
       "config error: [[hotkeys]] key = \"F3\", action = \"close_half\": price_offset must be a "
       "number (got inf)"},
      // Control characters in what was written are shown escaped, never raw.
      {{{"\x1b[2J", "limit_buy", 1.0, std::nullopt}},
       "config error: [[hotkeys]] key = \"\\u001b[2J\", action = \"limit_buy\": unknown key "
       "\"\\u001b[2J\" (a printable character or one of F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, "
       "F11, F12, Enter, Esc, Tab, Space, Backspace, Insert, Delete, Home, End, PageUp, PageDown, "
       "Up, Down, Left, Right)"},
  };
  for (const Case& c : cases) {
    auto result = validate_hotkeys(c.bindings);
    ASSERT_FALSE(result) << c.message;
    // Every refusal is a config error, whichever check failed.
    EXPECT_EQ(result.error().kind(), Error::Kind::ConfigError);
    EXPECT_EQ(result.error().to_string(), c.message);
  }
}

// close_half takes no quantity, so its -1 is not checked. find_hotkey returns a pointer into the
// validated vector, or null for a chord no hotkey uses.
TEST(TuiHotkeyCheck, QuantityIsIgnoredWhereTheActionTakesNone) {
  auto hotkeys = validate_hotkeys(
      {{"F4", "close_half", -1.0, std::nullopt}, {"F6", "cancel_all", std::nullopt, std::nullopt}});
  ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
  EXPECT_EQ(find_hotkey(*hotkeys, *parse_chord("F6")), &(*hotkeys)[1]);
  EXPECT_EQ(find_hotkey(*hotkeys, *parse_chord("F7")), nullptr);
}

// No default hotkey may sit on a built-in key. Each built-in key's display name must also parse
// back to its own chord, so the help never shows a name the config would read differently.
TEST(TuiHotkeyCheck, EveryBuiltinKeyIsFreeOfTheDefaults) {
  for (const BuiltinKey& key : builtin_keys()) {
    // Validates the defaults again on each pass; the dereference relies on the defaults always
    // passing, as checked above.
    EXPECT_EQ(find_hotkey(*validate_hotkeys(default_hotkeys()), key.chord), nullptr)
        << to_string(key.chord);
    // The name the help shows is the key it stands for.
    auto named = parse_chord(std::string(key.name));
    ASSERT_TRUE(named) << key.name;
    EXPECT_EQ(*named, key.chord) << key.name;
  }
}

// The one table per mode, hotkeys included: what a chord does there, the line
// the help shows for it, and whether a hotkey written on it is refused (and
// why). Built with the default hotkeys.
TEST(TuiKeyMap, ChordInAModeGivesItsCommandHelpAndClashVerdict) {
  // One row per lookup. The mode picks the table, while the clash verdict depends only on the
  // chord.
  struct Case {
    KeyMode mode;
    const char* chord;
    std::optional<Command> command;
    const char* help;   // "name: what" of the row found
    // An empty string means a hotkey on this chord would be accepted.
    const char* clash;  // a hotkey on this chord in Normal: why it is refused, or ""
  };
  // The clash text for Shift+! reappears under every mode, because clashes are always judged
  // against Normal.
  const char* kBang =
      "the chord Shift+! is already bound by [[hotkeys]] key = \"Shift+!\", action = "
      "\"limit_buy\"";
  // Log falls back to Normal's rows, hotkeys included. Help, Quit, Confirm and Input keep only
  // their own rows, and Ticket swallows every key. Quit's catch-all takes "n", and Confirm's takes
  // "Y", which is Shift+Y and so not the "y" that sends. Confirm's Enter clash cites Normal's
  // meaning ("focus the selected symbol"), not the dialog's.
  const Case cases[] = {
      {KeyMode::Normal, "Tab", Command::NextPane, "Tab: next pane",
       "Tab is a built-in key (next pane)"},
      {KeyMode::Normal, "Shift+Tab", Command::PreviousPane, "Shift+Tab: previous pane",
       "Shift+Tab is a built-in key (previous pane)"},
      {KeyMode::Normal, "k", Command::MoveUp, "k: move up", "k is a built-in key (move up)"},
      {KeyMode::Normal, "c", Command::CancelOrder, "c: cancel the selected order",
       "c is a built-in key (cancel the selected order)"},
      {KeyMode::Normal, "Ctrl+L", Command::Redraw, "Ctrl+L: redraw",
       "Ctrl+L is a built-in key (redraw)"},
      {KeyMode::Normal, "q", Command::Quit, "q: quit", "q is a built-in key (quit)"},
      {KeyMode::Normal, "l", std::nullopt, "", ""},
      {KeyMode::Normal, "PageUp", std::nullopt, "", ""},
      // A hotkey is a row of Normal like any other.
      {KeyMode::Normal, "Shift+!", Command::Hotkey, "Shift+!: limit_buy", kBang},
      {KeyMode::Normal, "Alt+2", Command::Hotkey, "Alt+2: limit_sell",
       "the chord Alt+2 is already bound by [[hotkeys]] key = \"Alt+2\", action = "
       "\"limit_sell\""},
      // Log: its own rows, then Normal's (hotkeys too).
      {KeyMode::Log, "L", Command::Close, "L: close the log",
       "Shift+L is a built-in key (log pane)"},
      {KeyMode::Log, "PageUp", Command::PageUp, "PageUp: older page", ""},
      {KeyMode::Log, "k", Command::MoveUp, "k: older lines", "k is a built-in key (move up)"},
      {KeyMode::Log, "q", Command::Quit, "q: quit", "q is a built-in key (quit)"},
      {KeyMode::Log, "Shift+C", Command::Hotkey, "Shift+C: close_half",
       "the chord Shift+C is already bound by [[hotkeys]] key = \"Shift+C\", action = "
       "\"close_half\""},
      // Dialogs take only their own keys; a hotkey never fires under one.
      {KeyMode::Help, "j", Command::MoveDown, "j: scroll down", "j is a built-in key (move down)"},
      {KeyMode::Help, "q", Command::Close, "q: close the help", "q is a built-in key (quit)"},
      {KeyMode::Help, "Shift+!", std::nullopt, "", kBang},
      {KeyMode::Quit, "y", Command::QuitNow, "y: quit", ""},
      {KeyMode::Quit, "n", Command::Close, "any other key: stay", ""},
      {KeyMode::Confirm, "y", Command::Send, "y: send", ""},
      {KeyMode::Confirm, "Enter", Command::Send, "Enter: send",
       "Enter is a built-in key (focus the selected symbol)"},
      {KeyMode::Confirm, "Y", Command::Refuse, "any other key: cancel, nothing sent", ""},
      {KeyMode::Confirm, "Shift+!", Command::Refuse, "any other key: cancel, nothing sent", kBang},
      {KeyMode::Input, "a", Command::TypeChar, "a character: typed", ""},
      {KeyMode::Input, "Backspace", Command::DeleteChar, "Backspace: delete a character", ""},
      {KeyMode::Input, "Esc", Command::Close, "Esc: cancel",
       "Esc is a built-in key (close a dialog)"},
      {KeyMode::Input, "Alt+a", std::nullopt, "", ""},
      // The ticket takes every key; a hotkey never fires under it.
      {KeyMode::Ticket, "Tab", Command::TicketKey, "Tab: next field",
       "Tab is a built-in key (next pane)"},
      {KeyMode::Ticket, "s", Command::TicketKey, "s: side SELL", ""},
      {KeyMode::Ticket, "7", Command::TicketKey, "a character: typed into the field", ""},
      {KeyMode::Ticket, "Shift+!", Command::TicketKey, "a character: typed into the field", kBang},
      {KeyMode::Normal, "o", Command::OpenTicket, "o: order ticket",
       "o is a built-in key (order ticket)"},
      {KeyMode::Normal, "+", Command::MoveOrderUp, "+: move the selected order up",
       "Shift++ is a built-in key (move the selected order up)"},
  };
  // The map is built from the same defaults the clash texts name; building can fail, so it is
  // checked before use.
  const auto map = KeyMap::build(default_hotkeys());
  ASSERT_TRUE(map) << map.error().to_string();
  for (const Case& c : cases) {
    const Chord chord = *parse_chord(c.chord);
    const KeyRow* row = map->find(c.mode, chord);
    // A null row means the chord does nothing in that mode. That must agree with whether the row
    // has a command.
    ASSERT_EQ(row != nullptr, c.command.has_value()) << c.chord;
    if (row != nullptr) {
      EXPECT_EQ(row->command, *c.command) << c.chord;
      EXPECT_EQ(row->name + ": " + row->what, c.help) << c.chord;
      // A Hotkey row must lead back to the validated hotkey written on this very chord.
      if (row->command == Command::Hotkey) {
        EXPECT_EQ(map->hotkey(*row).chord, chord) << c.chord;
      }
    }
    // Checked for every row, including dialog modes, to show that the verdict ignores the mode.
    EXPECT_EQ(map->clash(chord), c.clash) << c.chord;
  }
  // The help lists Normal's built-in rows as the table holds them.
  const auto help = builtin_help_lines();
  // The help holds one line per built-in key, in table order, with names padded to a fixed column.
  ASSERT_EQ(help.size(), builtin_keys().size());
  EXPECT_EQ(help.back(), "  q          quit");
}

// A run of events, each with its arrival in ms from the start, then a poll
// at `poll_at`; the chords produced in order.
struct Timed {
  // The key as the terminal layer reports it.
  KeyEvent event;
  // Milliseconds after the common start, fed to the decoder as its "now".
  int at_ms;
};

// Uses a 50 ms escape delay, so an Esc is still pending at 50 ms and expires at 51. For example,
// Esc at 0 and '1' at 50 pair into Alt+1. With '1' at 51 instead, the feed of '1' first emits the
// expired Esc and then "1".
std::vector<std::string> decode(const std::vector<Timed>& events, int poll_at) {
  const auto start = KeyDecoder::Clock::time_point{};
  KeyDecoder decoder(50ms);
  std::vector<std::string> out;
  for (const Timed& t : events) {
    for (const Chord& c : decoder.feed(t.event, start + std::chrono::milliseconds(t.at_ms))) {
      out.push_back(to_string(c));
    }
  }
  // A single final poll releases a pending Esc once its deadline has passed, and yields at most
  // one chord.
  if (auto c = decoder.poll(start + std::chrono::milliseconds(poll_at))) {
    out.push_back(to_string(*c));
  }
  return out;
}

// Raw code points, control codes and 0x1b included, go through the character path.
KeyEvent ch(char32_t c) {
  return KeyEvent::character(c);
}
// Keys the terminal names itself, such as F1, arrows, BackTab and Resize.
KeyEvent named(SpecialKey k) {
  return KeyEvent::named(k);
}

// Each case lists its events, the poll time and every chord expected, in order.
TEST(TuiKeyDecoder, EventsToChords) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Timed> events;
    int poll_at;
    V chords;
  };
  // Several codes collapse to one chord: 0x0d and 0x0a both give Enter, and 0x7f and 0x08 both
  // give Backspace. That overlap is why the parser refuses Ctrl+M and Ctrl+H. Esc followed by any
  // key, even another Esc or a named key, adds Alt to it. A Resize produces no chord and leaves a
  // pending Esc in place.
  const Case cases[] = {
      {"shifted character", {{ch('!'), 0}}, 0, V{"Shift+!"}},
      {"upper-case letter", {{ch('C'), 0}}, 0, V{"Shift+C"}},
      {"plain letter and digit", {{ch('c'), 0}, {ch('1'), 1}}, 1, V{"c", "1"}},
      {"Esc then 1 at once", {{ch(0x1b), 0}, {ch('1'), 0}}, 100, V{"Alt+1"}},
      {"Esc then 1 within the delay", {{ch(0x1b), 0}, {ch('1'), 50}}, 100, V{"Alt+1"}},
      {"Esc then 1 after the delay", {{ch(0x1b), 0}, {ch('1'), 51}}, 100, V{"Esc", "1"}},
      {"named Esc pairs too", {{named(SpecialKey::Esc), 0}, {ch('2'), 3}}, 3, V{"Alt+2"}},
      {"lone Esc: nothing before its delay", {{ch(0x1b), 0}}, 50, V{}},
      {"lone Esc after its delay", {{ch(0x1b), 0}}, 51, V{"Esc"}},
      {"Esc Esc", {{ch(0x1b), 0}, {ch(0x1b), 1}}, 100, V{"Alt+Esc"}},
      {"Esc then shifted", {{ch(0x1b), 0}, {ch('!'), 1}}, 1, V{"Alt+Shift+!"}},
      {"Esc then control code", {{ch(0x1b), 0}, {ch(0x0b), 1}}, 1, V{"Ctrl+Alt+K"}},
      {"Esc then a cursor key", {{ch(0x1b), 0}, {named(SpecialKey::Up), 1}}, 1, V{"Alt+Up"}},
      {"control codes",
       {{ch(0x01), 0}, {ch(0x0c), 0}, {ch(0x1a), 0}, {ch(0x00), 0}},
       0,
       V{"Ctrl+A", "Ctrl+L", "Ctrl+Z", "Ctrl+Space"}},
      {"keys with their own code",
       {{ch(0x09), 0}, {ch(0x0d), 0}, {ch(0x0a), 0}, {ch(0x7f), 0}, {ch(0x08), 0}, {ch(' '), 0}},
       0,
       V{"Tab", "Enter", "Enter", "Backspace", "Backspace", "Space"}},
      {"named keys",
       {{named(SpecialKey::F1), 0},
        {named(SpecialKey::BackTab), 0},
        {named(SpecialKey::PageDown), 0}},
       0,
       V{"F1", "Shift+Tab", "PageDown"}},
      {"a resize is no key and keeps a pending Esc",
       {{ch(0x1b), 0}, {named(SpecialKey::Resize), 1}, {ch('1'), 2}},
       2,
       V{"Alt+1"}},
  };
  // Ties decoding to the parser by comparing canonical strings, not Chord values.
  for (const Case& c : cases) EXPECT_EQ(decode(c.events, c.poll_at), c.chords) << c.what;
}

// Chords decoded from raw input must find the hotkeys validated from the written defaults, using
// the decoder's default delay.
TEST(TuiKeyDecoder, DecodedChordsMatchTheBindingsAsWritten) {
  auto hotkeys = validate_hotkeys(default_hotkeys());
  ASSERT_TRUE(hotkeys);
  KeyDecoder decoder;
  // Every feed shares one instant, so the Esc below is always still pending when '2' arrives.
  const auto t = KeyDecoder::Clock::now();
  EXPECT_EQ(find_hotkey(*hotkeys, decoder.feed(ch('!'), t).at(0))->binding.key, "Shift+!");
  EXPECT_EQ(find_hotkey(*hotkeys, decoder.feed(ch('X'), t).at(0))->binding.key, "Shift+X");
  // A lone Esc yields nothing yet; it waits for a following key or its deadline.
  EXPECT_TRUE(decoder.feed(ch(0x1b), t).empty());
  // The default delay is the one the terminal layer waits for a sequence.
  EXPECT_EQ(decoder.deadline(), t + kEscapeDelay + 1ms);
  EXPECT_EQ(find_hotkey(*hotkeys, decoder.feed(ch('2'), t).at(0))->binding.key, "Alt+2");
  // Pairing the Esc with '2' consumes it, so no deadline remains.
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  // Even a default KeyMap with no hotkeys maps 0x0c, decoded as Ctrl+L, to Redraw.
  EXPECT_EQ(KeyMap().find(KeyMode::Normal, decoder.feed(ch(0x0c), t).at(0))->command,
            Command::Redraw);
}

}  // namespace
}  // namespace lodestar::tui
