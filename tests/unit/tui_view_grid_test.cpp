/*
 * Exercises the drawing primitives the terminal view is built on. It covers a cell grid that clips
 * text to its own bounds or to a rectangle, the display-width rules for wide, combining and
 * control characters, and the number, age and clock formatters. It also covers theme lookup with
 * its colour-off fallback, and how trade prints are classed and kept in a bounded ring. Results
 * are read back through to_text, to_style_text and per-cell access, so each expectation matches
 * what would reach the screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "view/format.hpp"
#include "view/grid.hpp"
#include "view/prints_ring.hpp"
#include "view/theme.hpp"

namespace lodestar::tui {
namespace {

TEST(TuiViewGrid, WritesClipsAndTrims) {
  Grid g(10, 3);
  const Style s{Role::Bid};
  // The result is the column just past the text: 2 + 5 = 7. The next call shows clipping does not
  // shrink it, since "abcdef" written from column 0 returns 6.
  EXPECT_EQ(g.put(2, 0, "hello", s), 7);
  // Clipped to a rectangle: only columns 1..3 of row 1 change.
  EXPECT_EQ(g.put(Rect{1, 1, 3, 1}, 0, 1, "abcdef", s), 6);
  // Outside the grid: nothing written, no crash.
  g.put(-5, 2, "xyzzy1", s);
  // Only "lo" fits in columns 8 and 9 of a 10-wide grid, and row 7 of the next call is past the 3
  // rows.
  g.put(8, 2, "long text", s);
  g.put(0, 7, "below", s);
  // to_text trims trailing blanks on each row. In row 1, 'a' lands on column 0, left of the
  // rectangle, and is dropped. In row 2, only the last character of "xyzzy1" reaches column 0.
  EXPECT_EQ(g.to_text(), "  hello\n bcd\n1       lo\n");
  EXPECT_EQ(g.at(2, 0).style, s);
  // Column 7 is just past "hello" (columns 2 to 6), so it keeps the default style.
  EXPECT_EQ(g.at(7, 0).style, Style{});
}

TEST(TuiViewGrid, WideCharactersTakeTwoCellsAndNeverHalfShow) {
  Grid g(6, 4);
  const Style s{};
  // "漢" is two columns; "é" one; a combining acute adds none.
  EXPECT_EQ(g.put(0, 0,
                  "\xe6\xbc\xa2\xc3\xa9"
                  "e\xcc\x81",
                  s),
            4);
  // The width 4 is 2 for the wide character (head at column 0, tail marker at 1), 1 for the
  // precomposed letter, and 1 for the base 'e', whose combining mark adds no cell of its own.
  EXPECT_EQ(g.at(0, 0).ch, U'\u6f22');
  EXPECT_EQ(g.at(1, 0).ch, Cell::kWideTail);
  EXPECT_EQ(g.at(2, 0).ch, U'\u00e9');
  EXPECT_EQ(g.at(3, 0).ch, U'e');

  // A wide character that does not fit before the clip edge becomes a space.
  g.put(Rect{0, 1, 5, 1}, 0, 1, "ab\xe6\xbc\xa2\xe6\xbc\xa2", s);
  // The rectangle spans columns 0 to 4. "ab" fills 0 and 1 and the first wide character fills 2
  // and 3; the second would need 4 and 5, so column 4 gets a space and column 5 stays blank.
  EXPECT_EQ(g.at(4, 1).ch, U' ');
  EXPECT_EQ(g.at(5, 1).ch, U' ');

  // Overwriting either half of a wide character blanks the other half.
  g.put(0, 2, "\xe6\xbc\xa2\xe6\xbc\xa2", s);
  g.put(1, 2, "x", s);
  g.put(2, 2, "y", s);
  // "x" replaced the tail at column 1, so the head at 0 was blanked. "y" replaced the head at
  // column 2, so its tail at 3 was blanked.
  EXPECT_EQ(g.at(0, 2).ch, U' ');
  EXPECT_EQ(g.at(1, 2).ch, U'x');
  EXPECT_EQ(g.at(2, 2).ch, U'y');
  EXPECT_EQ(g.at(3, 2).ch, U' ');

  // A tab is a space; other control characters and broken UTF-8 show as one
  // U+FFFD each.
  g.put(3, 3, "\t", s);
  EXPECT_EQ(g.at(3, 3).ch, U' ');
  g.put(0, 3,
        "\x1b"
        "\xff"
        "\xc3",
        s);
  EXPECT_EQ(g.at(0, 3).ch, U'\uFFFD');
  EXPECT_EQ(g.at(1, 3).ch, U'\uFFFD');
  EXPECT_EQ(g.at(2, 3).ch, U'\uFFFD');
  // The width is 2 for the wide character, 1 for 'a' and 1 for the control byte, which is drawn as
  // one replacement character.
  EXPECT_EQ(text_width("\xe6\xbc\xa2"
                       "a\x01"),
            4);
}

TEST(TuiViewGrid, CellsCompareSoOnlyChangesAreSent) {
  Grid a(4, 2), b(4, 2);
  // Grids compare cell by cell, character and style, so freshly made grids of equal size are
  // equal.
  EXPECT_EQ(a, b);
  b.put(1, 1, "x", Style{});
  EXPECT_NE(a, b);
  a.put(1, 1, "x", Style{Role::Dim});
  EXPECT_NE(a.at(1, 1), b.at(1, 1));  // same character, other style
  a.restyle(Rect{1, 1, 1, 1}, Style{});
  EXPECT_EQ(a, b);
  // Default-styled cells produce no letter, so an all-default 4x2 grid gives two empty lines.
  EXPECT_EQ(a.to_style_text(), "\n\n");
  a.restyle(Rect{0, 0, 2, 1}, Style{Role::Live, kAttrBold});
  // Only the restyled cells (columns 0 and 1 of row 0) get a letter, 'L' here for the Live role.
  EXPECT_EQ(a.to_style_text(), "LL\n\n");
}

TEST(TuiViewFormat, NumbersAgesAndClock) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Numbers group thousands with spaces. Rounding can carry into a new group (999.999 becomes "1
  // 000.00"). A value that rounds to zero loses its minus sign. Absent, NaN and infinite values
  // show "-", and 1e300 falls back to exponent form. Ages are in milliseconds: tenths below 10 s,
  // truncated so 9999 is "9.9s"; then whole seconds, minutes or days; negatives clamp to "0.0s".
  // Clock times take milliseconds plus an offset in seconds and wrap across midnight, so -1 ms is
  // the last second of the day.
  const Case cases[] = {
      {format_number(100245.1, 2), "100 245.10"},
      {format_number(-1234567.891, 2), "-1 234 567.89"},
      {format_number(999.999, 2), "1 000.00"},
      {format_number(12, 0), "12"},
      {format_number(-0.001, 2), "0.00"},
      {format_number(std::nullopt, 2), "-"},
      {format_number(kNan, 2), "-"},
      {format_number(std::numeric_limits<double>::infinity(), 2), "-"},
      {format_number(1e300, 2), "1e+300"},
      {format_signed(245.1, 2), "+245.10"},
      {format_signed(-12.4, 2), "-12.40"},
      {format_signed(0.0, 2), "0.00"},
      {format_size(1500), "1 500"},
      {format_size(0.125), "0.125"},
      {format_size(2.5), "2.5"},
      {format_age(200), "0.2s"},
      {format_age(9999), "9.9s"},
      {format_age(42000), "42s"},
      {format_age(185000), "3m"},
      {format_age(-5), "0.0s"},
      {format_age(90000000), "1d"},
      {format_clock(1709301807000, 0), "14:03:27"},
      {format_clock(1709301807000, -5 * 3600), "09:03:27"},
      {format_clock(1709301807000, 10 * 3600), "00:03:27"},
      {format_clock(-1, 0), "23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // With no count given, the decimals follow the price (2 for 150.25, 4 for 0.1234). A
  // non-negative count is used as is, and a negative one gives 2 here, as if absent.
  EXPECT_EQ(price_decimals(std::nullopt, 150.25), 2);
  EXPECT_EQ(price_decimals(std::nullopt, 0.1234), 4);
  EXPECT_EQ(price_decimals(5, 1.1), 5);
  EXPECT_EQ(price_decimals(-3, 1.1), 2);
}

TEST(TuiViewTheme, NamesFromConfigAndMonoWhenColoursAreOff) {
  // An absent setting picks the dark theme.
  EXPECT_EQ(theme_from_config(std::nullopt)->name, "dark");
  EXPECT_EQ(theme_from_config("light")->name, "light");
  EXPECT_EQ(theme_from_config("mono")->name, "mono");
  // Names match case-sensitively, and an empty name is an error, not the default.
  for (const char* bad : {"Dark", "", "solarized"}) {
    auto r = theme_from_config(std::string(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::ConfigError);
    EXPECT_EQ(r.error().payload(),
              "Unknown theme '" + std::string(bad) + "' (expected: dark, light, mono)");
  }
  // "1" requests no colour; an empty value or a null pointer does not.
  EXPECT_TRUE(no_color_requested("1"));
  EXPECT_FALSE(no_color_requested(""));
  EXPECT_FALSE(no_color_requested(nullptr));
  // The result is mono when the second flag is set or the third is clear; otherwise the given
  // theme is kept.
  EXPECT_EQ(effective_theme(light_theme(), false, true).name, "light");
  EXPECT_EQ(effective_theme(light_theme(), true, true).name, "mono");
  EXPECT_EQ(effective_theme(dark_theme(), false, false).name, "mono");

  // Mono relies on attributes alone; LIVE stands out in every theme.
  for (const Theme* t : {&dark_theme(), &light_theme(), &mono_theme()}) {
    EXPECT_TRUE(t->style(Role::Live).attrs & kAttrReverse) << t->name;
    EXPECT_TRUE(t->style(Role::Selected).attrs & kAttrReverse) << t->name;
    EXPECT_NE(t->style(Role::Dim), t->style(Role::Normal)) << t->name;
  }
  // Mono leaves every role on the terminal's default colours, which is why Live and Selected must
  // carry reverse video.
  for (const auto& r : mono_theme().roles) {
    EXPECT_EQ(r.fg, kDefaultColor);
    EXPECT_EQ(r.bg, kDefaultColor);
  }
}

TEST(TuiViewPrints, ClassedAtArrivalAndBoundedRing) {
  struct Case {
    double price;
    std::optional<double> bid, ask;
    PrintSide side;
  };
  // At or above the ask is AtAsk, at or below the bid is AtBid, and strictly inside the spread is
  // Between. With one side missing, the result is Unknown unless the price is past the side that
  // is known: 9.0 under a bid of 10.00 is AtBid. A NaN price is always Unknown.
  const Case cases[] = {
      {10.02, 10.00, 10.02, PrintSide::AtAsk},
      {10.05, 10.00, 10.02, PrintSide::AtAsk},
      {10.00, 10.00, 10.02, PrintSide::AtBid},
      {9.90, 10.00, 10.02, PrintSide::AtBid},
      {10.01, 10.00, 10.02, PrintSide::Between},
      {10.01, std::nullopt, 10.02, PrintSide::Unknown},
      {10.01, 10.00, std::nullopt, PrintSide::Unknown},
      {9.0, 10.00, std::nullopt, PrintSide::AtBid},
      {std::nan(""), 10.00, 10.02, PrintSide::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_print(c.price, c.bid, c.ask), c.side) << c.price;
  }

  // With capacity 3, five pushes keep times 3 to 5 only. Against bid 2 and ask 4, prices 5 and 4
  // are AtAsk and 3 is Between. newest(0) is the latest push.
  PrintsRing ring(3);
  for (int i = 1; i <= 5; ++i) {
    ring.push(event::TimeAndSaleTrade{"AAPL", "Q", i, double(i), 1}, 2.0, 4.0);
  }
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.newest(0).trade.time, 5);
  EXPECT_EQ(ring.newest(0).side, PrintSide::AtAsk);
  EXPECT_EQ(ring.newest(1).side, PrintSide::AtAsk);
  EXPECT_EQ(ring.newest(2).trade.time, 3);
  EXPECT_EQ(ring.newest(2).side, PrintSide::Between);
  ring.clear();
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace lodestar::tui
