// The broker session behind the screen: the connected handle and its event
// stream, and the reconnection after the stream ends (a fresh connect on the
// worker, waits of 1, 2, 4 ... 30 s between attempts, `r` tries at once). A
// login or live-account refusal stops the retries. Only the UI thread calls
// this class; nothing here waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/gap_watch.hpp"
#include "broker/link_state.hpp"
#include "broker/worker.hpp"
#include "lodestar/core/broker.hpp"
#include "lodestar/core/config.hpp"

namespace lodestar::tui {

using Connector = std::function<Result<BrokerSession>(const Config&)>;

// The pause before attempt n (0-based) after a loss: 1, 2, 4 ... capped.
struct Backoff {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds cap{30000};
  std::chrono::milliseconds after(unsigned attempt) const;
};

// Whether a failed connect should stop the retries (the trader must act).
bool stops_retries(const Error& error);

class Session {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the UI thread with each new session's first state (its handle is
  // then current): the app replaces its state and subscribes again.
  using OnConnected = std::function<void(AppState state)>;
  // Called on the UI thread when an attempt fails (the text of its error).
  using OnFailed = std::function<void(const std::string& text, bool retries_stopped)>;

  Session(Config config, Connector connector, Worker& worker, Backoff backoff = {});
  // Ends the current session: disconnect, wait (at most `end_wait`) for its
  // stream to finish, join its thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void on_connected(OnConnected callback) { on_connected_ = std::move(callback); }
  void on_failed(OnFailed callback) { on_failed_ = std::move(callback); }

  // Takes a connected session and starts its streamer; returns its first state.
  Result<AppState> adopt(BrokerSession session);

  // Moves the events ready now into `out` (at most `limit`) without waiting.
  // When the stream has ended the session is let go and a retry scheduled.
  // After a reconnection, once the new session has told its orders (and
  // fills), what happened meanwhile follows as one WhileDisconnected.
  void drain(std::vector<BrokerEvent>& out, Clock::time_point now, std::size_t limit = 20000);

  // Starts the reconnect attempt that is due.
  void tick(Clock::time_point now);
  // `r`: an attempt at once, when disconnected and none is under way.
  // False when there is nothing to do (connected, or already trying).
  bool reconnect_now(Clock::time_point now);

  // Null while disconnected.
  const SharedBrokerHandle& handle() const { return handle_; }
  // Counts sessions; a reply can tell whether its handle is still current.
  std::uint64_t generation() const { return generation_; }
  bool connected() const { return static_cast<bool>(handle_); }
  LinkState link() const { return link_; }
  std::optional<Clock::time_point> retry_at() const { return retry_at_; }
  const std::string& stopped_reason() const { return stopped_reason_; }

  // How long the destructor waits for the stream to end.
  void set_end_wait(std::chrono::milliseconds wait) { end_wait_ = wait; }
  // How long a new session's executions are waited for before the gap is
  // told without them.
  void set_fills_wait(std::chrono::milliseconds wait) { gaps_ = GapWatch(wait); }

 private:
  void let_go(Clock::time_point now);
  void end_stream(std::chrono::milliseconds wait);
  void attempt();
  void attempt_failed(const Error& error);

  Config config_;
  Connector connector_;
  Worker& worker_;
  Backoff backoff_;
  OnConnected on_connected_;
  OnFailed on_failed_;

  SharedBrokerHandle handle_;
  std::optional<EventReceiver> events_;
  std::thread stream_;
  std::uint64_t generation_ = 0;

  LinkState link_ = LinkState::Disconnected;
  unsigned failures_ = 0;
  std::optional<Clock::time_point> retry_at_;
  std::string stopped_reason_;
  std::chrono::milliseconds end_wait_{10000};
  GapWatch gaps_;
};

}  // namespace lodestar::tui
