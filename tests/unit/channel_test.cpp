/*
 * Tests the channel pair returned by make_channel and the default operations of BrokerHandle. A
 * channel has sender and receiver ends, and sender copies count as separate owners. The receiver
 * reports Disconnected only after every sender is gone and the queue is drained, and a blocked
 * recv_timeout wakes when the last sender leaves. Once the receiver is gone, send returns false.
 * The last test subclasses BrokerHandle with only the required overrides and checks what the
 * inherited defaults return.
 */
#include "lodestar/core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "lodestar/core/broker.hpp"

namespace lodestar {
namespace {

using namespace std::chrono_literals;

// Values queued before the only sender is dropped still come out in order, and Disconnected
// appears only once the queue is empty. recv_timeout with a zero wait still returns a value that
// is already queued.
TEST(Channel, TryRecvDrainsBeforeReportingDisconnection) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(rx.recv_timeout(out, 0ms), RecvStatus::Ok);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Disconnected);
  // After disconnection out is cleared, so a caller cannot mistake the previously received value
  // for a new one.
  EXPECT_EQ(out, std::nullopt);
  EXPECT_EQ(rx.recv_timeout(out, 10ms), RecvStatus::Disconnected);
}

// Timeout means no value arrived while a sender still exists. The promise holds the producer back
// until the receiver has seen Timeout and Empty.
TEST(Channel, TimeoutWhileASenderLivesThenDisconnection) {
  auto [tx, rx] = make_channel<int>();
  std::promise<void> go;
  // The lambda owns the only sender, so it is destroyed when the thread's callable finishes. That
  // is what makes the later Disconnected possible.
  std::thread producer([tx = std::move(tx), started = go.get_future()]() mutable {
    started.wait();
    tx.send(42);
  });  // the sender dies with the thread's lambda

  std::optional<int> out;
  EXPECT_EQ(rx.recv_timeout(out, 20ms), RecvStatus::Timeout);
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
  go.set_value();
  EXPECT_EQ(rx.recv_timeout(out, 10s), RecvStatus::Ok);
  EXPECT_EQ(out, 42);
  const auto before = std::chrono::steady_clock::now();
  // The 30 s wait must end far sooner, because the sender's destruction wakes the blocked
  // receiver. The 10 s bound only leaves room for scheduling delay.
  EXPECT_EQ(rx.recv_timeout(out, 30s), RecvStatus::Disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "woken by the last sender leaving";
  producer.join();
}

// Each producer captures its own copy of tx. The channel disconnects only after the original and
// all four copies are gone, giving 4 × 2000 = 8000 values in total.
TEST(Channel, ConcurrentProducersDeliverEverythingInPerProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, mine = tx]() mutable {
      for (int i = 0; i < kEach; ++i) mine.send({p, i});
    });
  }
  { auto dropped = std::move(tx); }

  // next[p] is the index expected next from producer p. Values from different producers may
  // interleave freely, but each producer's indices must arrive as 0, 1, 2, and so on.
  std::vector<int> next(kProducers, 0);
  std::optional<std::pair<int, int>> out;
  int received = 0;
  RecvStatus status;
  // The loop stops at the first status that is not Ok. The 10 s per-receive limit turns a lost
  // disconnection into a failure instead of a hang.
  while ((status = rx.recv_timeout(out, 10s)) == RecvStatus::Ok) {
    auto [p, i] = *out;
    EXPECT_EQ(i, next[p]++) << "producer " << p;
    ++received;
  }
  EXPECT_EQ(status, RecvStatus::Disconnected);
  EXPECT_EQ(received, kProducers * kEach);
  for (auto& t : producers) t.join();
}

// The producer keeps sending until send returns false.
TEST(Channel, ProducerStopsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<bool> receiver_dropped = false;
  std::atomic<int> sent_after_drop = 0;
  std::thread producer([tx = std::move(tx), &receiver_dropped, &sent_after_drop]() mutable {
    while (true) {
      // The flag is read before the send, and it is set only after the receiver is dropped. If it
      // was already true, the following send started after the drop and must fail, so any success
      // is counted as a defect.
      const bool was_dropped = receiver_dropped.load();
      if (!tx.send(1)) return;
      if (was_dropped) ++sent_after_drop;
    }
  });
  std::optional<int> out;
  // Waiting for one value ensures the producer is running before the receiver is dropped.
  EXPECT_EQ(rx.recv_timeout(out, 10s), RecvStatus::Ok);
  { auto dropped = std::move(rx); }
  receiver_dropped = true;
  producer.join();  // hangs here if sends kept succeeding
  EXPECT_EQ(sent_after_drop, 0);
}

// Move-assigning a receiver destroys the one it replaces. The old channel's sender then fails,
// while the new channel works through the reassigned rx.
TEST(Channel, ReplacingTheReceiverClosesTheOldChannel) {
  auto [old_tx, rx] = make_channel<int>();
  auto [new_tx, new_rx] = make_channel<int>();
  rx = std::move(new_rx);
  EXPECT_FALSE(old_tx.send(1));
  EXPECT_TRUE(new_tx.send(2));
  std::optional<int> out;
  EXPECT_EQ(rx.try_recv(out), RecvStatus::Ok);
  EXPECT_EQ(out, 2);
}

// The defaults a handle inherits for the operations an adapter leaves out.
class MinimalHandle : public BrokerHandle {
 public:
  // Each required override returns an empty success. Everything else the test calls comes from
  // BrokerHandle's own defaults.
  Result<std::string> place_order(const NewOrder&) override {
    return std::string();
  }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return std::string();
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return std::string();
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
  Status switch_account(const std::string&) override { return {}; }
  std::string broker_name() const override { return "minimal"; }
};

// The default subscriptions, history request and queries succeed, and the queries return empty
// lists. All three short-locate calls fail with an HttpError carrying the same text.
TEST(BrokerHandleDefaults, SubscriptionsSucceedShortLocatesFail) {
  SharedBrokerHandle h = std::make_shared<MinimalHandle>();
  EXPECT_TRUE(h->subscribe_quotes({"AAPL"}));
  EXPECT_TRUE(h->subscribe_depth({"AAPL"}, {}));
  EXPECT_TRUE(h->subscribe_timeandsale({}, {"AAPL"}));
  EXPECT_TRUE(h->request_order_history(0, 1));
  ASSERT_TRUE(h->get_positions());
  EXPECT_TRUE(h->get_positions()->empty());
  ASSERT_TRUE(h->get_orders());
  EXPECT_TRUE(h->get_orders()->empty());
  // disconnect has no result to check; it is called so the default runs before the short-locate
  // checks.
  h->disconnect();
  // The three Status values are built first and then checked one by one.
  for (const Status& s : {h->request_short_locate("GME", 100, "LOCATE"),
                          h->accept_short_locate("1"), h->decline_short_locate("1")}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), Error::Kind::HttpError);
    EXPECT_EQ(s.error().to_string(), "HTTP error: Short locate not supported");
  }
}

}  // namespace
}  // namespace lodestar
