// The command line of lodestar-tui: -c/--config, -b/--broker, -w/--watch,
// --help, --version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lodestar::tui {

inline constexpr const char* kTuiProgramName = "lodestar-tui";

struct TuiOptions {
  std::optional<std::string> config;  // --config
  std::optional<std::string> broker;  // --broker, checked by the shared start-up
  std::vector<std::string> watch;     // --watch, split at commas, each a valid symbol
};

struct TuiParse {
  std::optional<TuiOptions> options;  // absent: exit with exit_code
  int exit_code = 0;                  // 0 after --help/--version, 2 on a usage error
};

// Help and version go to `out`, usage errors to `err`.
TuiParse parse_tui_options(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace lodestar::tui
