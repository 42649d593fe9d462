// The diagnostic log's file copy: `[tui] debug_log`, when set, receives every
// time-stamped diagnostic line (wire log included, masked as on standard
// error) in a file created owner-only.
#pragma once

#include "lodestar/core/config.hpp"

namespace lodestar::cli {

void use_debug_log(const Config& config);

}  // namespace lodestar::cli
