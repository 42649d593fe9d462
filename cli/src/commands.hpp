// Running one parsed command against a connected session.
#pragma once

#include <ostream>

#include "args.hpp"
#include "lodestar/core/broker.hpp"

namespace lodestar::cli {

// The command's name as typed ("order-history", "locate request", ...).
std::string command_name(const Subcommand& subcommand);

// Prints results to `out` and failures to `err`; returns the exit code.
int run_command(BrokerSession session, const Subcommand& subcommand, std::ostream& out,
                std::ostream& err);

}  // namespace lodestar::cli
