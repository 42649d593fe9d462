// Start-up: parse, load the configuration, apply --broker, then dispatch.
// This file only maps results to exit codes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "args.hpp"
#include "dispatch.hpp"
#include "lodestar/core/config.hpp"
#include "log_file.hpp"

namespace {

std::optional<lodestar::BrokerType> broker_from_flag(const std::string& value) {
  if (value == "dxtrade") return lodestar::BrokerType::Dxtrade;
  if (value == "ibkr") return lodestar::BrokerType::Ibkr;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lodestar;

  cli::ParseOutcome parsed = cli::parse_args(argc, argv, std::cout, std::cerr);
  if (!parsed.command) return parsed.exit_code;
  const cli::Command& command = *parsed.command;

  std::optional<std::filesystem::path> path;
  if (command.config) path = std::filesystem::path(*command.config);
  Result<Config> config = Config::load(path);
  if (!config) {
    std::cerr << "Error loading config: " << config.error().to_string() << "\n";
    return 1;
  }

  if (command.broker) {
    std::optional<BrokerType> type = broker_from_flag(*command.broker);
    if (!type) {
      std::cerr << "Unknown broker type '" << *command.broker << "' (expected: dxtrade, ibkr)\n";
      return 1;
    }
    config->broker.broker_type = *type;
  }

  cli::use_debug_log(*config);
  const int code = cli::dispatch(std::move(config).value(), command);
  // Adapter threads are detached and may still be reading their sockets or
  // writing their last lines; running static destructors under them crashes
  // at random. The process ends here, with its output flushed, without them.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
