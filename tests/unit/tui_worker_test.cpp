// The worker thread: every call answers under the id it was queued with, in
// the order the calls ran, a throw included, so whoever waits hears back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "broker/worker.hpp"
#include "stub_session.hpp"

namespace lodestar::tui {
namespace {

// Polls take_answers every millisecond until count answers have arrived or 20 seconds have passed.
// The loop passes the same vector each round, so it relies on take_answers appending. On a
// timeout, fewer answers come back and the caller's size assertion reports it.
std::vector<Answer> wait_for(Worker& worker, std::size_t count) {
  std::vector<Answer> answers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
    worker.take_answers(answers);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answers;
}

TEST(TuiWorker, EachCallAnswersUnderItsIdAThrowAsAFailure) {
  auto handle = std::make_shared<cli::testing::StubHandle>();
  Worker worker;
  // The caller picks the ids; the answers below arrive in submission order, each under its own id.
  worker.submit(handle, 7, [](BrokerHandle&) -> Result<JobValue> {
    return JobValue{std::string("order 5001000")};
  });
  worker.submit(handle, 8, [](BrokerHandle&) -> Result<JobValue> {
    // A thrown std::exception becomes an error result that carries its what() text.
    throw std::runtime_error("library threw");
  });
  // A throw of a non-exception type still produces an answer, with a generic message.
  worker.submit(handle, 9, [](BrokerHandle&) -> Result<JobValue> { throw 42; });
  worker.submit(handle, 10, [](BrokerHandle& h) -> Result<JobValue> {
    auto info = h.get_instrument_info("AAPL");
    if (!info) return info.error();
    return JobValue{*info};
  });
  worker.submit(nullptr, 11, [](BrokerHandle&) -> Result<JobValue> { return JobValue{}; });

  const std::vector<Answer> answers = wait_for(worker, 5);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0].id, 7u);
  ASSERT_TRUE(answers[0].result);
  EXPECT_EQ(std::get<std::string>(*answers[0].result), "order 5001000");
  EXPECT_EQ(answers[1].id, 8u);
  ASSERT_FALSE(answers[1].result);
  EXPECT_EQ(answers[1].result.error().payload(), "the broker call threw: library threw");
  EXPECT_EQ(answers[2].id, 9u);
  ASSERT_FALSE(answers[2].result);
  EXPECT_EQ(answers[2].result.error().payload(), "the broker call threw: unknown exception");
  EXPECT_EQ(answers[3].id, 10u);
  ASSERT_TRUE(answers[3].result);
  EXPECT_TRUE(std::holds_alternative<Instrument>(*answers[3].result));
  // No handle: nothing is called, and the call still answers.
  EXPECT_EQ(answers[4].id, 11u);
  EXPECT_FALSE(answers[4].result);
  // Once all five answers are taken, nothing is left pending.
  EXPECT_EQ(worker.pending(), 0u);
}

}  // namespace
}  // namespace lodestar::tui
