// lodestar-tui from the parsed options to the exit code: start-up on the
// plain terminal (configuration, theme and hotkey checks, the "Connecting
// to ..." line, connect), then the screen until `q` `y` or a signal, then
// everything ended in order with the terminal restored first.
#pragma once

#include "options.hpp"

namespace lodestar::tui {

// 0 after quitting, 1 when start-up fails (printed as the command line prints
// it), 128 + signal when a signal ended the screen.
int run_program(const TuiOptions& options);

}  // namespace lodestar::tui
