// Connecting to the chosen broker and running one command.
#pragma once

#include "args.hpp"
#include "lodestar/core/config.hpp"

namespace lodestar::cli {

// Runs after start-up (configuration loaded, --broker applied); returns the
// process exit code.
int dispatch(lodestar::Config config, const Command& command);

}  // namespace lodestar::cli
