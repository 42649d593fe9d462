// The UI thread's loop: poll() on the terminal (and the quit-signal pipe)
// with a time-out of refresh_ms; each wake drains the broker events and the
// worker's replies into the app, then handles the keys typed; redraws only
// when something changed, at most once per refresh_ms.
#pragma once

#include <chrono>

#include "app/app.hpp"
#include "terminal/log_sink.hpp"
#include "terminal/terminal.hpp"

namespace lodestar::tui {

// Returns 0 after `q` `y`, or 128 + the signal that ended it.
int run_loop(App& app, Terminal& terminal, LogSink* sink, std::chrono::milliseconds refresh,
             int quit_fd);

}  // namespace lodestar::tui
