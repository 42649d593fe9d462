/*
 * Drives wait_for_pushed with fake streamers to check how one wait ends: at its deadline, when the
 * producer stops, when a handler says Done, or on a start or request failure. ScriptedStreamer
 * loads its queued events into the channel before its producer thread runs, so they are there
 * before the request handler is called and count as stale. The script waits on an atomic flag set
 * by request before it sends the answers, which fixes the order of events between the threads.
 * Scripts that sleep keep the channel open, so the deadline or Done, not a disconnect, ends those
 * waits.
 */
#include "wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lodestar::cli {
namespace {

using namespace std::chrono_literals;

// A streamer whose producer thread runs a script against the sender.
class ScriptedStreamer : public BrokerStreamer {
 public:
  ScriptedStreamer(std::vector<BrokerEvent> queued, std::function<void(EventSender&)> script)
      : queued_(std::move(queued)), script_(std::move(script)) {}

  // The events are sent before the thread starts, so they are already in the channel when start
  // returns. The sender moves into the thread's lambda, and when the script returns, that lambda
  // and the sender it holds are destroyed. The EndedProducer test relies on this to see
  // Disconnected.
  Result<std::pair<EventReceiver, std::thread>> start() && override {
    auto [tx, rx] = make_channel<BrokerEvent>();
    for (auto& e : queued_) tx.send(std::move(e));
    std::thread producer(
        [tx = std::move(tx), script = std::move(script_)]() mutable { script(tx); });
    return std::pair<EventReceiver, std::thread>(std::move(rx), std::move(producer));
  }

 private:
  std::vector<BrokerEvent> queued_;
  std::function<void(EventSender&)> script_;
};

class FailingStreamer : public BrokerStreamer {
 public:
  Result<std::pair<EventReceiver, std::thread>> start() && override {
    // Failing inside start means no channel or thread ever exists; the test expects this error
    // text to come back with StartFailed.
    return Error::websocket("handshake refused");
  }
};

// Only the account id is filled in; tests use it as a label to tell which snapshot reached which
// handler.
event::OrdersSnapshot orders(std::string account) {
  return {std::move(account), {}};
}

// The login snapshot is queued before the request, so it goes to on_stale. StreamIdle is sent
// after the request but never reaches on_event, which would otherwise fail std::get on a
// non-snapshot. The answer is delivered, and the 5 s sleep outlasts the 1 s deadline, so the wait
// ends at Deadline.
TEST(WaitForPushed, StaleEventsAreNotAnswersAndIdleIsSkipped) {
  std::atomic<bool> requested = false, answered = false;
  std::vector<std::string> stale, answers;
  auto streamer = std::make_unique<ScriptedStreamer>(
      std::vector<BrokerEvent>{orders("login-snapshot")}, [&](EventSender& tx) {
        while (!requested) std::this_thread::sleep_for(1ms);
        tx.send(event::StreamIdle{});
        tx.send(orders("answer"));
        answered = true;
        std::this_thread::sleep_for(5s);  // keeps the channel open past the deadline
      });
  WaitHandlers h;
  h.on_stale = [&](const BrokerEvent& e) {
    stale.push_back(std::get<event::OrdersSnapshot>(e).account_id);
  };
  // Returns once the answer is queued: the deadline, counted from here, cannot
  // pass before it however the threads are scheduled.
  h.request = [&]() -> Status {
    requested = true;
    while (!answered) std::this_thread::sleep_for(1ms);
    return {};
  };
  h.on_event = [&](BrokerEvent& e) {
    answers.push_back(std::get<event::OrdersSnapshot>(e).account_id);
    return WaitStep::Continue;
  };
  auto outcome = wait_for_pushed(std::move(streamer), h, 1s);
  // The deadline applies even though further events could still arrive on the open channel.
  EXPECT_EQ(outcome.end, WaitEnd::Deadline);
  EXPECT_EQ(stale, std::vector<std::string>{"login-snapshot"});
  EXPECT_EQ(answers, std::vector<std::string>{"answer"});
}

// The script sends one event and returns, which closes the channel. The wait must report
// Disconnected well before its 30 s deadline, and the 10 s bound checks that it did not time out.
TEST(WaitForPushed, EndedProducerStopsTheWaitAtOnce) {
  std::atomic<bool> requested = false;
  auto streamer =
      std::make_unique<ScriptedStreamer>(std::vector<BrokerEvent>{}, [&](EventSender& tx) {
        while (!requested) std::this_thread::sleep_for(1ms);
        tx.send(orders("x"));
      });
  WaitHandlers h;
  h.request = [&]() -> Status {
    requested = true;
    return {};
  };
  int seen = 0;
  h.on_event = [&](BrokerEvent&) {
    ++seen;
    return WaitStep::Continue;
  };
  const auto start = std::chrono::steady_clock::now();
  auto outcome = wait_for_pushed(std::move(streamer), h, 30s);
  EXPECT_EQ(outcome.end, WaitEnd::Disconnected);
  EXPECT_EQ(seen, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(WaitForPushed, HandlerCanFinishEarly) {
  std::atomic<bool> requested = false;
  auto streamer =
      std::make_unique<ScriptedStreamer>(std::vector<BrokerEvent>{}, [&](EventSender& tx) {
        while (!requested) std::this_thread::sleep_for(1ms);
        tx.send(orders("a"));
        // The channel stays open for 2 s and the deadline is 30 s, so only the Done returned by
        // on_event can explain an early end.
        std::this_thread::sleep_for(2s);  // keeps the channel open: only Done can end the wait
      });
  WaitHandlers h;
  h.request = [&]() -> Status {
    requested = true;
    return {};
  };
  h.on_event = [](BrokerEvent&) { return WaitStep::Done; };
  EXPECT_EQ(wait_for_pushed(std::move(streamer), h, 30s).end, WaitEnd::Done);
}

TEST(WaitForPushed, StartAndRequestFailuresCarryTheError) {
  // Default handlers are never called because start fails first; the error text gets the kind
  // prefix from to_string.
  auto failed = wait_for_pushed(std::make_unique<FailingStreamer>(), WaitHandlers{}, 1s);
  EXPECT_EQ(failed.end, WaitEnd::StartFailed);
  EXPECT_EQ(failed.error->to_string(), "WebSocket error: handshake refused");

  WaitHandlers h;
  h.request = [] { return Status(Error::http("HTTP 500 from u: boom")); };
  // The empty script closes the channel at once, yet the reported end is RequestFailed, carrying
  // the request's error rather than a disconnect.
  auto refused = wait_for_pushed(
      std::make_unique<ScriptedStreamer>(std::vector<BrokerEvent>{}, [](EventSender&) {}), h, 1s);
  EXPECT_EQ(refused.end, WaitEnd::RequestFailed);
  EXPECT_EQ(refused.error->to_string(), "HTTP error: HTTP 500 from u: boom");
}

}  // namespace
}  // namespace lodestar::cli
