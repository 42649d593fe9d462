/*
 * DxTradeStreamer owns a connected socket until start moves it onto a background thread that runs
 * the stream loop. start is rvalue-qualified and single-use. It sets the read timeout, creates the
 * event channel and picks the stoppable loop when a stop handle is present. It returns the
 * receiving end of the channel together with the thread, which the caller must join or detach.
 */
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "lodestar/core/debug.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

namespace lodestar::dxtrade {

DxTradeStreamer::DxTradeStreamer(WsSocket socket, std::optional<SessionRefresher> refresher,
                                 StreamTimings timings, std::chrono::milliseconds read_timeout,
                                 std::shared_ptr<const StreamStop> stop)
    : socket_(std::move(socket)),
      refresher_(std::move(refresher)),
      timings_(timings),
      read_timeout_(read_timeout),
      stop_(std::move(stop)) {}

Result<std::pair<EventReceiver, std::thread>> DxTradeStreamer::start() && {
  // After a successful start the socket has been moved out, so a null socket means it was already
  // started.
  if (!socket_) return Error::websocket("stream already started");
  set_read_timeout(*socket_, read_timeout_);
  auto [sender, receiver] = make_channel<BrokerEvent>();
  log_always(stream_start_line(timings_));
  // The refresher stays with the streamer: the session refresh is disabled.
  std::thread thread;
  try {
    if (stop_) {
      thread = std::thread(run_stoppable_stream, std::move(socket_), std::move(sender), timings_,
                           StreamControl{stop_, read_timeout_, StreamControl{}.poll});
    } else {
      thread = std::thread(run_stream, std::move(socket_), std::move(sender), timings_);
    }
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return std::pair<EventReceiver, std::thread>(std::move(receiver), std::move(thread));
}

}  // namespace lodestar::dxtrade
