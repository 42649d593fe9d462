// The wall clock as the screen shows it: epoch milliseconds and the local
// offset from UTC at a given instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace lodestar::tui {

inline std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::int32_t local_utc_offset_s(std::int64_t at_ms) {
  const std::time_t t = static_cast<std::time_t>(at_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace lodestar::tui
