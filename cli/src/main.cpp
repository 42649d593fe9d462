// Start-up: parse, load the configuration, apply --broker, then dispatch.
// This file only maps results to exit codes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

#include "args.hpp"
#include "dispatch.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/frontend/startup.hpp"

int main(int argc, char** argv) {
  using namespace lodestar;

  cli::ParseOutcome parsed = cli::parse_args(argc, argv, std::cout, std::cerr);
  if (!parsed.command) return parsed.exit_code;
  const cli::Command& command = *parsed.command;

  std::optional<Config> config =
      frontend::load_startup_config(command.config, command.broker, std::cerr);
  if (!config) return 1;

  frontend::use_debug_log(*config);
  const int code = cli::dispatch(std::move(*config), command);
  // Adapter threads are detached and may still be reading their sockets or
  // writing their last lines; running static destructors under them crashes
  // at random. The process ends here, with its output flushed, without them.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
