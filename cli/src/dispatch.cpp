/*
 * Connects with the loaded configuration, announcing progress on standard error, then hands the
 * session to run_command. A failed connection gives exit code 1.
 */
#include "dispatch.hpp"

#include <iostream>
#include <utility>

#include "commands.hpp"
#include "lodestar/frontend/startup.hpp"

namespace lodestar::cli {

int dispatch(Config config, const Command& command) {
  auto session = frontend::connect_announced(config, std::cerr);
  if (!session) return 1;
  return run_command(std::move(*session), command.subcommand, std::cout, std::cerr);
}

}  // namespace lodestar::cli
