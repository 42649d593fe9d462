// The stream thread: owns the WebSocket after connect, forwards every decoded
// message as broker events, answers pings, reports idle periods and keeps
// statistics for the diagnostic log. Keepalive and HTTP session refresh are
// part of the design but disabled (never due).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/core/channel.hpp"
#include "lodestar/core/events.hpp"
#include "lodestar/dxtrade/ws_session.hpp"

namespace lodestar::dxtrade {

class SessionStats {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionStats(Clock::time_point start = Clock::now()) : session_start(start) {}

  // Counts one reception of `n` text bytes, of kind `name` when known.
  void record_recv(const std::optional<std::string>& name, std::uint64_t n,
                   Clock::time_point now = Clock::now());
  std::int64_t session_age_secs(Clock::time_point now = Clock::now()) const;
  // "[ws/diag] {label} session_age=... top_types=[...]".
  std::string dump_line(std::string_view label, Clock::time_point now = Clock::now()) const;
  void dump(std::string_view label) const;

  // Gaps between counted receptions: <1 s, 1-5, 5-15, 15-30, 30-60, >=60 s.
  std::array<std::uint64_t, 6> gaps{};
  std::map<std::string, std::uint64_t> type_counts;
  std::uint64_t msgs = 0;
  std::uint64_t pings = 0;
  std::uint64_t x_sent = 0;
  std::uint64_t x_fail = 0;
  std::uint64_t bytes = 0;
  Clock::time_point session_start;
  std::optional<Clock::time_point> last_recv;
  std::optional<Clock::time_point> last_send;
  std::optional<Clock::time_point> last_x;
};

struct StreamTimings {
  std::chrono::milliseconds periodic_log{30000};
};

// Written by the streamer just before it spawns the thread.
std::string stream_start_line(const StreamTimings& timings = {});

// The thread body. Returns when the server closes, a read fails, or the
// event receiver is gone; the socket is closed and `events` dropped then.
// Idle periods are the socket's read time-out.
void run_stream(WsSocket socket, Sender<BrokerEvent> events, const StreamTimings& timings = {});

// Set by the session's owner (DxTradeHandle::disconnect) to end the stream
// thread without waiting for the server or a full read time-out.
struct StreamStop {
  std::atomic<bool> requested{false};
};

// How a stoppable stream reads: in slices of `poll`, so a stop request is seen
// within one slice; StreamIdle after `idle` without a message.
struct StreamControl {
  std::shared_ptr<const StreamStop> stop;
  std::chrono::milliseconds idle{5000};
  std::chrono::milliseconds poll{200};
};

// run_stream that also returns (reason "disconnect") once `control.stop` is
// requested. Sets the socket's read time-out to the slice itself.
void run_stoppable_stream(WsSocket socket, Sender<BrokerEvent> events, StreamTimings timings,
                          StreamControl control);

}  // namespace lodestar::dxtrade
