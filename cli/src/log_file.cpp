/*
 * Points the shared diagnostic log path at the configured `[tui] debug_log` under its lock; unset
 * or empty leaves the path unchanged.
 */
#include "log_file.hpp"

#include <mutex>
#include <shared_mutex>

#include "lodestar/core/debug.hpp"

namespace lodestar::cli {

void use_debug_log(const Config& config) {
  if (!config.tui.debug_log || config.tui.debug_log->empty()) return;
  LogPath& target = log_path();
  std::unique_lock lock(target.lock);
  target.path = *config.tui.debug_log;
}

}  // namespace lodestar::cli
