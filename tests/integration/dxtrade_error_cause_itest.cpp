// The platform's refusals and an unreachable platform, as causes a caller can
// test, through the DXtrade handle against the local fake platform.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fake_platform.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"

namespace lodestar::dxtrade {
namespace {

using lodestar::testing::FakePlatform;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::shared_ptr<DxTradeHandle> handle_at(std::string base_url) {
  return std::make_shared<DxTradeHandle>(
      std::move(base_url), "csrf-9", "trk-1", std::nullopt, std::make_unique<HttpClient>(),
      std::make_shared<SharedCookieJar>(), std::make_shared<SharedAccountSlot>("1001"));
}

TEST(DxtradeErrorCauseItest, RefusalsAndAnUnreachablePlatform) {
  auto fake = FakePlatform::start();
  auto h = handle_at(fake->base_url());
  // Port 1 gives an immediate connection refusal, so this handle's calls fail before any HTTP
  // status exists. That is the case expected to map to Disconnected rather than Refused.
  auto gone = handle_at("http://127.0.0.1:1");  // nothing listens there
  // Every call runs inside the array initializer while stderr is captured, so the failing calls'
  // log lines stay out of the test output. The assertions only run after capture ends at the next
  // GetCapturedStderr.
  CaptureStderr();
  const std::pair<Result<std::string>, Error::Cause> cases[] = {
      {h->place_order({.symbol = "REJECT", .side = "BUY", .quantity = 1, .order_type = "MARKET"}),
       Error::Cause::Refused},                                        // 400
      {h->cancel_order("1001", "missing"), Error::Cause::Refused},    // 404
      {h->close_position("missing", "AAPL"), Error::Cause::Refused},  // 404
      {gone->cancel_order("1001", "5"), Error::Cause::Disconnected},  // connection refused
      {gone->close_position("p", "AAPL"), Error::Cause::Disconnected},
  };
  GetCapturedStderr();
  // Both kinds of failure share Kind::HttpError, and only cause() tells a platform that answered
  // with a 4xx status apart from one that never answered. On a mismatch the full error text is
  // printed.
  for (const auto& [result, cause] : cases) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Error::Kind::HttpError);
    EXPECT_EQ(result.error().cause(), cause) << result.error().to_string();
  }
}

}  // namespace
}  // namespace lodestar::dxtrade
