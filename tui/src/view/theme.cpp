/*
 * Builds each of the three built-in themes once, as a function-local static, and chooses which one
 * to draw with. Each theme starts from default role styles. `make` then fills it from a list of
 * role/style pairs, indexed by the role's numeric value, so a role left out of a list keeps the
 * terminal's colours and no attributes. theme_from_config maps the setting's name to one of these
 * themes. effective_theme falls back to mono whenever colour is refused or the terminal has none.
 */
#include "view/theme.hpp"

#include <fmt/format.h>

#include "view/grid.hpp"

namespace lodestar::tui {
namespace {

using R = Role;

// One role with its style: the element type of the lists handed to make.
struct Entry {
  Role role;
  RoleStyle style;
};

// Each entry writes the slot at its role's index, so a later entry for the same role overwrites an
// earlier one. Roles not listed keep RoleStyle's defaults: kDefaultColor for fg and bg, and no
// attribute bits.
Theme make(std::string name, bool uses_color, std::initializer_list<Entry> entries) {
  Theme theme;
  theme.name = std::move(name);
  theme.uses_color = uses_color;
  for (const Entry& e : entries) theme.roles[static_cast<std::size_t>(e.role)] = e.style;
  return theme;
}

// Short aliases so each theme row fits on one line; attributes combine with |, e.g. V | B is
// reverse and bold.
constexpr std::uint8_t B = kAttrBold, V = kAttrReverse, D = kAttrDim, U = kAttrUnderline;
// N in fg or bg keeps the terminal's own colour there.
constexpr short N = kDefaultColor;

}  // namespace

// Indexes the letter table by the role's numeric value. The array is kRoleCount + 1 long to hold
// the string literal's terminating NUL, so every valid role maps to a printable letter.
char style_letter(Role role) {
  // One letter per role, in declaration order: normal ., header, live, paper,
  // title, dim, bid, ask, within (between), selected, order, gain, negative,
  // message, error, rule (border), box (dialog).
  static constexpr char kLetters[kRoleCount + 1] = ".hlptdbawsognmerx";
  return kLetters[static_cast<std::size_t>(role)];
}

// Built on the first call and kept for the program's lifetime, so a caller may hold on to the
// returned reference.
const Theme& dark_theme() {
  // Reverse video swaps fg and bg, so Live's red on white with V shows as white text on red.
  static const Theme theme = make("dark", true,
                                  {
                                      {R::Normal, {N, N, 0}},
                                      {R::Header, {kWhite, kBlue, B}},
                                      {R::Live, {kRed, kWhite, V | B}},
                                      {R::Paper, {kGreen, kBlue, B}},
                                      {R::Title, {kYellow, N, B}},
                                      {R::Dim, {N, N, D}},
                                      {R::Bid, {kGreen, N, 0}},
                                      {R::Ask, {kRed, N, 0}},
                                      {R::Between, {kYellow, N, 0}},
                                      {R::Selected, {N, N, V}},
                                      {R::WorkingOrder, {kBlack, kCyan, B}},
                                      {R::Positive, {kGreen, N, 0}},
                                      {R::Negative, {kRed, N, 0}},
                                      {R::Message, {N, N, 0}},
                                      {R::Error, {kRed, N, B}},
                                      {R::Border, {kBlue, N, 0}},
                                      {R::Dialog, {kWhite, kBlue, 0}},
                                  });
  return theme;
}

// The same roles as dark with other colours: header and dialog are black on cyan, working orders
// white on magenta, and bid, ask and P/L are bold.
const Theme& light_theme() {
  static const Theme theme = make("light", true,
                                  {
                                      {R::Normal, {N, N, 0}},
                                      {R::Header, {kBlack, kCyan, B}},
                                      {R::Live, {kRed, kWhite, V | B}},
                                      {R::Paper, {kBlue, kCyan, B}},
                                      {R::Title, {kBlue, N, B}},
                                      {R::Dim, {N, N, D}},
                                      {R::Bid, {kGreen, N, B}},
                                      {R::Ask, {kRed, N, B}},
                                      {R::Between, {kBlue, N, 0}},
                                      {R::Selected, {N, N, V}},
                                      {R::WorkingOrder, {kWhite, kMagenta, B}},
                                      {R::Positive, {kGreen, N, B}},
                                      {R::Negative, {kRed, N, B}},
                                      {R::Message, {N, N, 0}},
                                      {R::Error, {kRed, N, B}},
                                      {R::Border, {kBlue, N, 0}},
                                      {R::Dialog, {kBlack, kCyan, 0}},
                                  });
  return theme;
}

// uses_color is false and every fg and bg is N, so roles differ only by attribute. Ask and error
// are bold, working orders bold and underlined, and bid and P/L plain.
const Theme& mono_theme() {
  static const Theme theme = make("mono", false,
                                  {
                                      {R::Normal, {N, N, 0}},
                                      {R::Header, {N, N, B}},
                                      {R::Live, {N, N, V | B}},
                                      {R::Paper, {N, N, B}},
                                      {R::Title, {N, N, B}},
                                      {R::Dim, {N, N, D}},
                                      {R::Bid, {N, N, 0}},
                                      {R::Ask, {N, N, B}},
                                      {R::Between, {N, N, 0}},
                                      {R::Selected, {N, N, V}},
                                      {R::WorkingOrder, {N, N, B | U}},
                                      {R::Positive, {N, N, 0}},
                                      {R::Negative, {N, N, 0}},
                                      {R::Message, {N, N, 0}},
                                      {R::Error, {N, N, B}},
                                      {R::Border, {N, N, 0}},
                                      {R::Dialog, {N, N, 0}},
                                  });
  return theme;
}

// Both an absent setting and "dark" give dark. The comparison is exact, so "Dark" or " dark" is an
// unknown name and comes back as a config error that quotes it.
Result<Theme> theme_from_config(const std::optional<std::string>& name) {
  if (!name || *name == "dark") return dark_theme();
  if (*name == "light") return light_theme();
  if (*name == "mono") return mono_theme();
  return Error::config(fmt::format("Unknown theme '{}' (expected: dark, light, mono)", *name));
}

// Null (unset) and the empty string both mean no request; any other value, even "0", counts as
// one.
bool no_color_requested(const char* no_color_env) {
  return no_color_env != nullptr && no_color_env[0] != '\0';
}

// The result refers either to a static theme or to the caller's `configured`, so `configured` must
// outlive every use of the returned reference.
const Theme& effective_theme(const Theme& configured, bool no_color, bool terminal_has_colors) {
  if (no_color || !terminal_has_colors) return mono_theme();
  return configured;
}

}  // namespace lodestar::tui
