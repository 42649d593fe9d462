// Where the broker session stands, as the session knows it and the header
// shows it.
#pragma once

#include <cstdint>

namespace lodestar::tui {

enum class LinkState : std::uint8_t {
  Streaming,     // events flowing
  Idle,          // connected, nothing heard for a while
  Disconnected,  // stream ended; waiting for the next reconnect attempt
  Reconnecting,  // an attempt is under way
};

}  // namespace lodestar::tui
