/*
 * Runs the WebSocket read loop that turns text frames into broker events and pushes them onto a
 * channel, answering pings and logging diagnostics along the way. SessionStats gathers counters
 * while the loop runs: messages, bytes, pings, a histogram of gaps between receives and per-type
 * counts. dump_line renders them as one line, which is written on disconnect, on channel loss and
 * periodically. run_stream and run_stoppable_stream both enter stream_loop. The stoppable variant
 * sets a short read timeout so a stop request is seen between reads, and it uses control->idle to
 * decide when silence counts as idle.
 */
#include "lodestar/dxtrade/stream.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "lodestar/core/debug.hpp"
#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade {

namespace {

using Clock = SessionStats::Clock;

// duration_cast truncates toward zero, so 1.9 s reports as 1.
std::int64_t whole_secs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// -1 marks an event that has not happened yet in this session.
std::string age_or_minus_one(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  return at ? std::to_string(whole_secs(now - *at)) : std::string("-1");
}

// Index into gaps, in the order of the dump label; a boundary value goes to the higher bucket:
// 4.99 gives 1, 5.0 gives 2, 60 gives 5.
std::size_t gap_bucket(double secs) {
  if (secs < 1) return 0;
  if (secs < 5) return 1;
  if (secs < 15) return 2;
  if (secs < 30) return 3;
  if (secs < 60) return 4;
  return 5;
}

// The local close is logged before the socket is closed, so the log shows it even if close blocks.
void close_locally(net::WsClient& socket, std::string_view reason) {
  log_ws_close_local(reason);
  socket.close();
}

}  // namespace

// The gap is measured from the previous receive, so the first receive only sets last_recv;
// receives at t=0 and t=3.2 s add one to gaps[1]. A missing name counts the message and its bytes
// but no type.
void SessionStats::record_recv(const std::optional<std::string>& name, std::uint64_t n,
                               Clock::time_point now) {
  if (last_recv) {
    ++gaps[gap_bucket(std::chrono::duration<double>(now - *last_recv).count())];
  }
  last_recv = now;
  ++msgs;
  bytes += n;
  if (name) ++type_counts[*name];
}

// Clamped at zero so a now earlier than session_start never yields a negative age.
std::int64_t SessionStats::session_age_secs(Clock::time_point now) const {
  return std::max<std::int64_t>(0, whole_secs(now - session_start));
}

std::string SessionStats::dump_line(std::string_view label, Clock::time_point now) const {
  std::vector<std::pair<std::string, std::uint64_t>> top(type_counts.begin(), type_counts.end());
  // Largest first; names break ties so the line is stable.
  std::stable_sort(top.begin(), top.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Only the eight most frequent types are listed.
  if (top.size() > 8) top.resize(8);
  std::string types;
  for (const auto& [name, count] : top) {
    if (!types.empty()) types += ",";
    types += name + "=" + std::to_string(count);
  }
  std::string gap_list;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i > 0) gap_list += ", ";
    gap_list += std::to_string(gaps[i]);
  }
  return "[ws/diag] " + std::string(label) +
         " session_age=" + std::to_string(session_age_secs(now)) +
         "s last_recv_age=" + age_or_minus_one(last_recv, now) +
         "s last_send_age=" + age_or_minus_one(last_send, now) +
         "s last_X_age=" + age_or_minus_one(last_x, now) + "s msgs=" + std::to_string(msgs) +
         " bytes=" + std::to_string(bytes) + " pings=" + std::to_string(pings) +
         " X_sent=" + std::to_string(x_sent) + " X_fail=" + std::to_string(x_fail) +
         " gaps[<1s,1-5,5-15,15-30,30-60,>60s]=[" + gap_list + "] top_types=[" + types + "]";
}

void SessionStats::dump(std::string_view label) const {
  log_always(dump_line(label));
}

// Keepalive and HTTP refresh are printed as DISABLED because the loop has neither; the periodic
// interval is in whole seconds.
std::string stream_start_line(const StreamTimings& timings) {
  return "[ws/diag] stream START keepalive_secs=DISABLED http_refresh_secs=DISABLED "
         "periodic_log_secs=" +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(timings.periodic_log).count());
}

namespace {

// A null control (run_stream) or a control without stop never stops the loop.
bool stop_requested(const StreamControl* control) {
  return control && control->stop && control->stop->requested.load();
}

void stream_loop(WsSocket socket, Sender<BrokerEvent> events, const StreamTimings& timings,
                 const StreamControl* control) {
  SessionStats stats;
  auto periodic_from = Clock::now();
  auto heard_at = Clock::now();  // last message, or last StreamIdle sent
  // Stays empty while the loop should continue; channel-loss exits return directly and skip the
  // EXIT line below.
  std::string exit_reason;

  for (;;) {
    if (stop_requested(control)) {
      exit_reason = "disconnect";
      break;
    }
    auto read = ws_read(*socket);
    if (!read) {
      const net::WsError& err = read.error();
      // Any error other than a timeout ends the stream.
      if (!err.is_timeout()) {
        log_always("[ws/diag] DISCONNECT_CAUSE=read_error category=" + err.category() +
                   " err=" + err.text);
        stats.dump("DISCONNECT_READ_ERR");
        exit_reason = "read_error";
        break;
      }
      // A stoppable stream reads in short slices; silence counts as idle only
      // once it has lasted the idle period.
      if (control && Clock::now() - heard_at < control->idle) continue;
      // Resetting here spaces StreamIdle events one idle period apart; with idle 30 s and poll 100
      // ms, about 300 timeouts pass per event. Without control, every timeout sends one.
      heard_at = Clock::now();
      // send fails once the receiving side is gone, and then nothing would consume further events.
      if (!events.send(event::StreamIdle{})) {
        stats.dump("CHANNEL_DISCONNECTED_ON_TIMEOUT");
        close_locally(*socket, "channel_disconnected_on_timeout");
        return;
      }
    } else {
      // Any frame, a ping included, restarts the idle clock.
      heard_at = Clock::now();
      net::Message& message = read.value();
      switch (message.kind) {
        case net::Message::Kind::Text: {
          const std::size_t size = message.data.size();
          AtmosphereFrame frame = parse_received_frame(std::move(message.data));
          // A frame that decodes to no messages is still counted once, without a type.
          if (frame.messages.empty()) {
            stats.record_recv(std::nullopt, size);
          }
          // Bytes go to the first message only, so totals match frame sizes: a 900-byte frame
          // holding three messages records 900, 0 and 0.
          bool first = true;
          for (auto& decoded : frame.messages) {
            std::string name = kind_name(decoded);
            // Unknown messages are counted under their raw type rather than a shared kind name.
            if (const auto* unknown = std::get_if<msg::Unknown>(&decoded)) {
              name = unknown->msg_type;
            }
            stats.record_recv(name, first ? size : 0);
            first = false;
            for (auto& event : into_broker_events(std::move(decoded))) {
              if (!events.send(std::move(event))) {
                stats.dump("CHANNEL_DISCONNECTED");
                close_locally(*socket, "channel_disconnected");
                return;
              }
            }
          }
          break;
        }
        case net::Message::Kind::Ping: {
          ++stats.pings;
          // The pong echoes the ping payload; a failed send is only logged and does not end the
          // loop.
          const bool sent = ws_send(*socket, net::Message::pong(message.data)).ok();
          stats.last_send = Clock::now();
          log_always("[ws/diag] WS_PING received ping#" + std::to_string(stats.pings) +
                     " session_age=" + std::to_string(stats.session_age_secs()) +
                     "s pong_sent=" + (sent ? "true" : "false"));
          break;
        }
        case net::Message::Kind::Pong:
          log_always("[ws/diag] WS_PONG received session_age=" +
                     std::to_string(stats.session_age_secs()) + "s");
          break;
        // Binary frames are ignored and are not counted in stats.
        case net::Message::Kind::Binary:
          break;
        case net::Message::Kind::Close: {
          std::string detail = "(no frame)";
          if (message.close) {
            detail = "code=" + net::close_code_name(message.close->code) +
                     " reason=" + debug_quoted(message.close->reason);
          }
          log_always("[ws/diag] DISCONNECT_CAUSE=server_close_frame " + detail);
          stats.dump("DISCONNECT_SERVER_CLOSE");
          exit_reason = "server_close_frame";
          break;
        }
      }
      // Only the Close case sets exit_reason, so this leaves the loop after a server close.
      if (!exit_reason.empty()) break;
    }

    // Keepalive and HTTP refresh are disabled: never due.
    if (Clock::now() - periodic_from >= timings.periodic_log) {
      stats.dump("PERIODIC");
      periodic_from = Clock::now();
    }
  }

  log_always("[ws/diag] stream EXIT reason=" + exit_reason +
             " session_age=" + std::to_string(stats.session_age_secs()) + "s");
  // Every exit that reaches here closes the socket, whatever the reason.
  close_locally(*socket, "stream_exit/" + exit_reason);
}

}  // namespace

void run_stream(WsSocket socket, Sender<BrokerEvent> events, const StreamTimings& timings) {
  stream_loop(std::move(socket), std::move(events), timings, nullptr);
}

void run_stoppable_stream(WsSocket socket, Sender<BrokerEvent> events, StreamTimings timings,
                          StreamControl control) {
  // The read timeout is the poll interval, never below 1 ms, so stop requests are checked at that
  // pace.
  set_read_timeout(*socket, std::max(std::chrono::milliseconds(1), control.poll));
  stream_loop(std::move(socket), std::move(events), timings, &control);
}

}  // namespace lodestar::dxtrade
