// Style roles and the themes that give each role its colours and attributes.
// Panes only name roles; the terminal layer turns a role into a colour pair
// through the active theme.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lodestar/core/error.hpp"

namespace lodestar::tui {

enum class Role : std::uint8_t {
  Normal,
  Header,        // the top line
  Live,          // "LIVE" in the header: reverse red
  Paper,         // "PAPER" in the header
  Title,         // pane titles and column headings
  Dim,           // stale quotes, a disconnected screen
  Bid,           // bid side: ladder bids, prints at/below the bid
  Ask,           // ask side: ladder asks, prints at/above the ask
  Between,       // prints between bid and ask
  Selected,      // the selected row of the focused pane
  WorkingOrder,  // the trader's own orders marked on the ladder
  Positive,      // P/L above zero
  Negative,      // P/L below zero
  Message,       // the message line
  Error,         // refusals, rejections, "disconnected"
  Border,        // pane separators
  Dialog,        // dialogs and the log pane overlay
};
inline constexpr std::size_t kRoleCount = static_cast<std::size_t>(Role::Dialog) + 1;

// The role's letter in Grid::to_style_text(): '.' for Normal.
char style_letter(Role role);

// Colour numbers as curses knows them; kDefaultColor is the terminal's own.
inline constexpr short kDefaultColor = -1;
inline constexpr short kBlack = 0, kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kMagenta = 5,
                       kCyan = 6, kWhite = 7;

// Attribute bits of a role (the same bits as Attr in grid.hpp).
struct RoleStyle {
  short fg = kDefaultColor;
  short bg = kDefaultColor;
  std::uint8_t attrs = 0;
  bool operator==(const RoleStyle&) const = default;
};

struct Theme {
  std::string name;
  // Whether fg/bg are meant to be used; "mono" relies on attributes alone.
  bool uses_color = true;
  std::array<RoleStyle, kRoleCount> roles{};
  const RoleStyle& style(Role role) const { return roles[static_cast<std::size_t>(role)]; }
  bool operator==(const Theme&) const = default;
};

const Theme& dark_theme();
const Theme& light_theme();
const Theme& mono_theme();

// The `theme` setting: absent -> dark. An unknown name is a ConfigError
// "Unknown theme 'x' (expected: dark, light, mono)".
Result<Theme> theme_from_config(const std::optional<std::string>& name);

// NO_COLOR counts when set to anything but the empty string.
bool no_color_requested(const char* no_color_env);
// The theme to draw with: mono whenever colours are refused or unavailable.
const Theme& effective_theme(const Theme& configured, bool no_color, bool terminal_has_colors);

// The curses colour pair of a role: role index + 1 (pair 0 is reserved).
inline short color_pair_number(Role role) {
  return static_cast<short>(static_cast<int>(role) + 1);
}

}  // namespace lodestar::tui
