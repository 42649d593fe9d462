// Signals while the screen is up. SIGINT, SIGTERM and SIGHUP ask the loop to
// end (a byte on a pipe the loop polls), so the terminal is restored by the
// ordinary way out. Crash signals restore the terminal from the handler with
// async-signal-safe calls only, then take their default action.
#pragma once

#include <termios.h>

#include <string>

namespace lodestar::tui {

// Installs the SIGINT/SIGTERM/SIGHUP handlers; returns the read end of their
// pipe (readable once one arrived), or -1 when the pipe cannot be made.
int install_quit_signals();
// The signal that arrived (0 when none); empties the pipe.
int take_quit_signal();

// What the crash handler writes back: the terminal modes saved before the
// screen opened, the terminal's reset sequence, and the original standard
// error (or -1) to put back on fd 2.
void install_crash_restore(const termios& saved, const std::string& reset_sequence,
                           int saved_stderr);
// Default actions again for every signal above (after the terminal is restored).
void uninstall_signal_handlers();

}  // namespace lodestar::tui
