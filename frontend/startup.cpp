/*
 * Turns command-line choices into a loaded configuration and a live broker session. Each failure
 * is written to the given error stream, and the caller gets an empty optional instead of an error
 * value. The caller loads the configuration first, may then point the shared debug log at it, and
 * connects last.
 */
#include "lodestar/frontend/startup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lodestar/core/debug.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::frontend {

std::optional<BrokerType> broker_from_flag(const std::string& value) {
  if (value == "dxtrade") return BrokerType::Dxtrade;
  if (value == "ibkr") return BrokerType::Ibkr;
  return std::nullopt;
}

// A broker flag replaces the file's broker_type only after the file has loaded. An unrecognised
// flag fails the whole load rather than keeping the file's value.
std::optional<Config> load_startup_config(const std::optional<std::string>& config_path,
                                          const std::optional<std::string>& broker,
                                          std::ostream& err) {
  std::optional<std::filesystem::path> path;
  if (config_path) path = std::filesystem::path(*config_path);
  Result<Config> config = Config::load(path);
  if (!config) {
    err << "Error loading config: " << config.error().to_string() << "\n";
    return std::nullopt;
  }
  if (broker) {
    std::optional<BrokerType> type = broker_from_flag(*broker);
    if (!type) {
      err << "Unknown broker type '" << *broker << "' (expected: dxtrade, ibkr)\n";
      return std::nullopt;
    }
    config->broker.broker_type = *type;
  }
  return std::move(config).value();
}

void use_debug_log(const Config& config) {
  // A missing or empty debug_log leaves any earlier log path in place.
  if (!config.tui.debug_log || config.tui.debug_log->empty()) return;
  LogPath& target = log_path();
  // Held exclusively so the path is never replaced while a shared holder reads it.
  std::unique_lock lock(target.lock);
  target.path = *config.tui.debug_log;
}

std::string connecting_line(const Config& config) {
  return fmt::format("Connecting to {} ({})...", config.broker.base_url,
                     display_name(config.broker.broker_type));
}

Result<BrokerSession> connect_broker(const Config& config) {
  // Any broker type other than Ibkr goes to dxtrade, which is also the configuration's default.
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
  return dxtrade::connect(config);
}

std::optional<BrokerSession> connect_announced(const Config& config, std::ostream& err) {
  // Flushed so the line shows before a connect that may block.
  err << connecting_line(config) << "\n" << std::flush;
  auto session = connect_broker(config);
  if (!session) {
    err << fmt::format("Connection failed: {}\n", session.error().to_string());
    return std::nullopt;
  }
  return std::move(session).value();
}

}  // namespace lodestar::frontend
