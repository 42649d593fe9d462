#include "dispatch.hpp"

#include <fmt/format.h>

#include <iostream>
#include <utility>

#include "commands.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::cli {

namespace {

Result<BrokerSession> connect_broker(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
  return dxtrade::connect(config);
}

}  // namespace

int dispatch(Config config, const Command& command) {
  std::cerr << fmt::format("Connecting to {} ({})...\n", config.broker.base_url,
                           display_name(config.broker.broker_type))
            << std::flush;
  auto session = connect_broker(config);
  if (!session) {
    std::cerr << fmt::format("Connection failed: {}\n", session.error().to_string());
    return 1;
  }
  return run_command(std::move(session).value(), command.subcommand, std::cout, std::cerr);
}

}  // namespace lodestar::cli
