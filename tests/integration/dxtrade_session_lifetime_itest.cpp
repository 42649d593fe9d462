// A program that opens many DXtrade sessions in one process (the trading
// screen reconnecting) must be able to end each one: the stream thread ends
// on disconnect() or once its receiver is gone, while market data is flowing,
// and nothing of the old session is touched after it is freed (run under
// the sanitizer build to see the latter).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

using namespace lodestar;
using namespace lodestar::dxtrade;
using lodestar::testing::FakePlatform;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

ConnectOptions quick_connect() {
  ConnectOptions options;
  options.drain = DrainDurations{5000ms, 1000ms, 15000ms};
  options.switch_wait = 200ms;
  options.switch_drain = 1000ms;
  options.switch_read_timeout = 100ms;
  options.settings_wait = 50ms;
  return options;
}

// Reads until a quote arrives (true) or `limit` passes.
bool quote_arrives(EventReceiver& events, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::optional<BrokerEvent> event;
    const RecvStatus status = events.recv_timeout(event, 500ms);
    if (status == RecvStatus::Disconnected) return false;
    if (status == RecvStatus::Ok && std::holds_alternative<event::QuoteUpdated>(*event)) {
      return true;
    }
  }
  return false;
}

// Drains until every sender is gone (true) or `limit` passes.
bool stream_ends(EventReceiver& events, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::optional<BrokerEvent> event;
    if (events.recv_timeout(event, 200ms) == RecvStatus::Disconnected) return true;
  }
  return false;
}

TEST(DxSessionLifetime, EachSessionsStreamThreadEndsWhileQuotesFlow) {
  FakePlatform::Options fake_options;
  fake_options.extra_args = {"--market", "--market-rate", "40"};
  auto fake = FakePlatform::start(fake_options);
  Config config;
  config.broker.base_url = fake->base_url();
  config.broker.username = "trader";
  config.broker.password = "secret";

  ::testing::internal::CaptureStderr();  // the wire log of every session
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("session " + std::to_string(round));
    auto session = connect(config, quick_connect());
    ASSERT_TRUE(session.ok()) << session.error().to_string();
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started.ok());
    auto [events, thread] = std::move(started).value();
    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL", "MSFT"}).ok());
    EXPECT_TRUE(quote_arrives(events, 20000ms));

    if (round % 2 == 0) {
      // disconnect() ends the stream within a read slice, not at the
      // platform's pleasure or after a whole read time-out.
      const auto asked = Clock::now();
      session->handle->disconnect();
      EXPECT_TRUE(stream_ends(events, 20000ms));
      EXPECT_LT(Clock::now() - asked, 20000ms);
    } else {
      // The receiver dropped: the thread's next send fails and it ends.
      { EventReceiver gone = std::move(events); }
    }
    thread.join();
    // Freed while the platform keeps pushing to the next session.
    session = Error::websocket("released");
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t stopped = 0;
  for (auto at = log.find("stream EXIT reason=disconnect"); at != std::string::npos;
       at = log.find("stream EXIT reason=disconnect", at + 1)) {
    ++stopped;
  }
  EXPECT_EQ(stopped, 2u);
  EXPECT_NE(log.find("CHANNEL_DISCONNECTED"), std::string::npos);
}

}  // namespace
