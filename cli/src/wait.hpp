// The one way a command waits for data the broker pushes later: start the
// streamer, discard what is already queued, send the request, then read events
// until the deadline passes, the handler says it is done, or every producer is
// gone. The main thread never blocks without a time-out here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lodestar/core/broker.hpp"

namespace lodestar::cli {

enum class WaitStep { Continue, Done };

struct WaitHandlers {
  // Each event that was queued before the request (then discarded).
  std::function<void(const BrokerEvent&)> on_stale;
  // Sends the command's request through the handle.
  std::function<Status()> request;
  // Each later event except StreamIdle.
  std::function<WaitStep(BrokerEvent&)> on_event;
};

enum class WaitEnd { Deadline, Disconnected, Done, StartFailed, RequestFailed };

struct WaitOutcome {
  WaitEnd end;
  std::optional<Error> error;  // for StartFailed and RequestFailed
};

WaitOutcome wait_for_pushed(std::unique_ptr<BrokerStreamer> streamer, const WaitHandlers& handlers,
                            std::chrono::milliseconds deadline);

}  // namespace lodestar::cli
