// The start-up both front ends share: the configuration with the --broker
// override, the debug-log copy, the "Connecting to ..." line and the choice of
// adapter. Messages are the ones the command line has always printed.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "lodestar/core/broker.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/core/error.hpp"

namespace lodestar::frontend {

// "dxtrade" / "ibkr"; anything else is absent.
std::optional<BrokerType> broker_from_flag(const std::string& value);

// Config::load of `config_path` (the default path when absent), then the
// --broker override. On failure writes "Error loading config: ..." or
// "Unknown broker type '...' (expected: dxtrade, ibkr)" to `err` and returns
// nothing (the program then exits 1).
std::optional<Config> load_startup_config(const std::optional<std::string>& config_path,
                                          const std::optional<std::string>& broker,
                                          std::ostream& err);

// Points the diagnostic log's file copy at `[tui] debug_log` when it is set.
void use_debug_log(const Config& config);

// "Connecting to {base_url} ({broker})..." without the line end.
std::string connecting_line(const Config& config);

// The adapter of config.broker.broker_type, connected. Writes nothing itself
// (the adapters write their own diagnostics to standard error).
Result<BrokerSession> connect_broker(const Config& config);

// The command line's connect: the "Connecting to" line, connect_broker, and
// "Connection failed: ..." on failure (nothing returned then).
std::optional<BrokerSession> connect_announced(const Config& config, std::ostream& err);

}  // namespace lodestar::frontend
