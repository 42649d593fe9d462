/*
 * Runs the broker connection: adopt() starts a session's stream, drain() passes its events on, and
 * an ended stream is let go with a retry time set. tick() and reconnect_now() start an attempt,
 * which connects on the worker. The worker's reply closure then calls adopt() and on_connected_,
 * or attempt_failed(), which sets the next retry or stops retrying. GapWatch follows each session
 * so that a reconnect can report what changed in between.
 */
#include "broker/session.hpp"

#include <algorithm>
#include <utility>

namespace lodestar::tui {

std::chrono::milliseconds Backoff::after(unsigned attempt) const {
  std::chrono::milliseconds pause = first;
  // Doubling stops once the pause reaches the cap, so a large attempt cannot overflow. With 1000
  // and 30000: attempt 3 gives 8000, and attempt 5 doubles up to 32000 and is clamped to 30000.
  for (unsigned i = 0; i < attempt && pause < cap; ++i) pause *= 2;
  return std::min(pause, cap);
}

bool stops_retries(const Error& error) {
  return error.kind() == Error::Kind::LoginFailed || error.kind() == Error::Kind::LiveAccountGuard;
}

Session::Session(Config config, Connector connector, Worker& worker, Backoff backoff)
    : config_(std::move(config)),
      connector_(std::move(connector)),
      worker_(worker),
      backoff_(backoff) {}

Session::~Session() {
  end_stream(end_wait_);
}

Result<AppState> Session::adopt(BrokerSession session) {
  // Any earlier stream is ended first, so only one stream thread exists at a time.
  end_stream(end_wait_);
  if (!session.streamer || !session.handle) return Error::websocket("session without a stream");
  auto started = std::move(*session.streamer).start();
  if (!started) {
    // The handle is not kept when its stream will not start, so it is disconnected here.
    session.handle->disconnect();
    return std::move(started).error();
  }
  events_.emplace(std::move(started->first));
  stream_ = std::move(started->second);
  handle_ = std::move(session.handle);
  // Bumped for each adopted session so a reply can tell its handle is stale.
  ++generation_;
  link_ = LinkState::Streaming;
  failures_ = 0;
  retry_at_.reset();
  stopped_reason_.clear();
  gaps_.connected(session.state, Clock::now());
  return std::move(session.state);
}

void Session::drain(std::vector<BrokerEvent>& out, Clock::time_point now, std::size_t limit) {
  if (!events_) return;
  for (std::size_t n = 0; n < limit; ++n) {
    std::optional<BrokerEvent> event;
    const RecvStatus status = events_->try_recv(event);
    if (status == RecvStatus::Ok) {
      if (std::holds_alternative<event::StreamIdle>(*event)) {
        link_ = LinkState::Idle;
      } else {
        link_ = LinkState::Streaming;
      }
      gaps_.seen(*event);
      out.push_back(std::move(*event));
      continue;
    }
    // After a loss the drain returns without taking a gap report; the report can only follow a
    // later connect.
    if (status == RecvStatus::Disconnected) {
      let_go(now);
      return;
    }
    // Any other status means nothing more is ready this wake.
    break;
  }
  if (auto gap = gaps_.take(now)) out.push_back(std::move(*gap));
}

void Session::let_go(Clock::time_point now) {
  // Every sender is gone, so the stream thread has returned: joining is quick.
  end_stream(end_wait_);
  gaps_.lost();
  link_ = LinkState::Disconnected;
  // failures_ was reset to 0 by adopt(), so the first retry after a loss waits the backoff's first
  // pause.
  retry_at_ = now + backoff_.after(failures_);
}

void Session::end_stream(std::chrono::milliseconds wait) {
  if (handle_) handle_->disconnect();
  bool ended = !events_;
  if (events_) {
    // The stream ends on disconnect (or at its next send once the receiver is
    // gone); wait for its senders to go so the thread can be joined.
    const auto deadline = Clock::now() + wait;
    while (!ended) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      std::optional<BrokerEvent> ignored;
      // Events still arriving here are thrown away; the loop ends on Disconnected or at the
      // deadline.
      ended = events_->recv_timeout(ignored, left) == RecvStatus::Disconnected;
    }
    events_.reset();
  }
  if (stream_.joinable()) {
    // A thread still running owns what it uses (socket, sender) and ends at
    // its next read or send now that the receiver is gone.
    if (ended) {
      stream_.join();
    } else {
      // When the senders did not go within the wait, the thread is detached instead of joined, so
      // the UI thread does not block.
      stream_.detach();
    }
  }
  handle_.reset();
}

void Session::tick(Clock::time_point now) {
  // Only a disconnected session with a retry time that has come starts an attempt.
  if (link_ != LinkState::Disconnected || !retry_at_ || now < *retry_at_) return;
  attempt();
}

bool Session::reconnect_now(Clock::time_point) {
  if (link_ != LinkState::Disconnected) return false;
  attempt();
  return true;
}

void Session::attempt() {
  link_ = LinkState::Reconnecting;
  retry_at_.reset();
  const Config config = config_;
  Connector connector = connector_;
  worker_.submit(
      [this, config, connector]() -> Reply {
        auto result = std::make_shared<Result<BrokerSession>>(connector(config));
        return [this, result]() {
          if (!*result) {
            attempt_failed(result->error());
            return;
          }
          auto state = adopt(std::move(*result).value());
          if (!state) {
            attempt_failed(state.error());
            return;
          }
          // on_connected_ receives the adopted state only after the handle and stream are current.
          if (on_connected_) on_connected_(std::move(state).value());
        };
      },
      [this](const std::string& what) -> Reply {
        // Wraps an error thrown by the connect into an ordinary failed attempt.
        return [this, what] { attempt_failed(Error::io("connect threw: " + what)); };
      });
}

void Session::attempt_failed(const Error& error) {
  link_ = LinkState::Disconnected;
  if (stops_retries(error)) {
    stopped_reason_ = error.to_string();
    // Without a retry time tick() never retries; reconnect_now() still can, because the link stays
    // Disconnected.
    retry_at_.reset();
  } else {
    ++failures_;
    // failures_ is raised before the pause is taken, so the first failed attempt waits after(1),
    // which is 2000 ms by default.
    retry_at_ = Clock::now() + backoff_.after(failures_);
  }
  if (on_failed_) on_failed_(error.to_string(), stops_retries(error));
}

}  // namespace lodestar::tui
