/*
 * Runs one request-and-wait cycle for a command. It starts the streamer and hands events that are
 * already queued to on_stale. It then sends the request and passes each later event to on_event
 * until a deadline set once from steady_clock passes, on_event returns Done or the receiver
 * reports Disconnected.
 */
#include "wait.hpp"

#include <utility>
#include <variant>

namespace lodestar::cli {

WaitOutcome wait_for_pushed(std::unique_ptr<BrokerStreamer> streamer, const WaitHandlers& handlers,
                            std::chrono::milliseconds deadline) {
  // start is called on an rvalue and consumes the streamer.
  auto started = std::move(*streamer).start();
  if (!started) return {WaitEnd::StartFailed, std::move(started).error()};
  auto [receiver, thread] = std::move(started).value();
  // The stream thread ends with the process; nothing joins it.
  thread.detach();

  std::optional<BrokerEvent> event;
  // try_recv does not block, so this drain ends at the first status other than Ok.
  while (receiver.try_recv(event) == RecvStatus::Ok) {
    if (handlers.on_stale) handlers.on_stale(*event);
  }

  if (handlers.request) {
    if (auto sent = handlers.request(); !sent)
      return {WaitEnd::RequestFailed, std::move(sent).error()};
  }

  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The remaining time is recomputed on each pass, so a stream of events cannot stretch the
    // total wait past the deadline.
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return {WaitEnd::Deadline, {}};
    switch (receiver.recv_timeout(event, left)) {
      case RecvStatus::Ok:
        break;
      case RecvStatus::Disconnected:
        return {WaitEnd::Disconnected, {}};
      case RecvStatus::Timeout:
      case RecvStatus::Empty:
        return {WaitEnd::Deadline, {}};
    }
    // StreamIdle events loop back without reaching on_event.
    if (std::holds_alternative<event::StreamIdle>(*event)) continue;
    if (handlers.on_event && handlers.on_event(*event) == WaitStep::Done) {
      return {WaitEnd::Done, {}};
    }
  }
}

}  // namespace lodestar::cli
