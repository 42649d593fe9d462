/*
 * Checks the error type: the display text for each kind, the numeric order of its kinds, a cause
 * kept apart from kind and text, and the Result and Status wrappers that hold either a value or an
 * error.
 */
#include "lodestar/core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace lodestar {
namespace {

TEST(ErrorDisplay, EachVariantHasItsText) {
  // Each kind adds its own label before the payload. http_status formats "HTTP code from url:
  // body" and keeps the trailing ": " for an empty body. The live-account guard prints the paper
  // flag as None or Some(false).
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error::config("Cannot determine home directory"),
       "config error: Cannot determine home directory"},
      {Error::login_failed("bad password"), "login failed: bad password"},
      {Error::http("Short locate not supported"), "HTTP error: Short locate not supported"},
      {Error::http_status(404, "https://x/api/a", "no such thing"),
       "HTTP error: HTTP 404 from https://x/api/a: no such thing"},
      {Error::http_status(500, "https://x/api/a", ""),
       "HTTP error: HTTP 500 from https://x/api/a: "},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("syntax error at 3"), "JSON error: syntax error at 3"},
      {Error::io(std::error_code(ENOENT, std::generic_category())),
       "IO error: No such file or directory"},
      {Error::live_account_guard("ACC1", std::nullopt),
       "live account guard: account ACC1 is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
      {Error::live_account_guard("ACC2", false),
       "live account guard: account ACC2 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(ErrorKind, VariantOrderIsFixed) {
  // The kinds are cast to int, so reordering the kind list would change these numbers: config is
  // 0, io is 5 and the live-account guard is 6.
  EXPECT_EQ(static_cast<int>(Error::config("").kind()), 0);
  EXPECT_EQ(static_cast<int>(Error::io("").kind()), 5);
  EXPECT_EQ(static_cast<int>(Error::live_account_guard("", true).kind()), 6);
  EXPECT_EQ(Error::live_account_guard("A", true).paper_money(), std::optional<bool>(true));
}

TEST(ErrorCause, SetApartFromKindAndText) {
  // The cause defaults to Unknown. with_cause sets it while keeping kind, text, payload and paper
  // flag unchanged.
  EXPECT_EQ(Error::http("x").cause(), Error::Cause::Unknown);
  const Error refused =
      Error::http_status(400, "https://x/api/a", "no").with_cause(Error::Cause::Refused);
  EXPECT_EQ(refused.cause(), Error::Cause::Refused);
  EXPECT_EQ(refused.kind(), Error::Kind::HttpError);
  EXPECT_EQ(refused.to_string(), "HTTP error: HTTP 400 from https://x/api/a: no");
  const Error guard =
      Error::live_account_guard("ACC1", false).with_cause(Error::Cause::InvalidInput);
  EXPECT_EQ(guard.paper_money(), std::optional<bool>(false));
  EXPECT_EQ(guard.payload(), "ACC1");
  EXPECT_STREQ(cause_name(Error::Cause::NotSupported), "NotSupported");
  EXPECT_STREQ(cause_name(Error::Cause::TimedOut), "TimedOut");
}

TEST(ResultType, CarriesValueOrError) {
  Result<int> ok = 5;
  Result<int> bad = Error::json("x");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::JsonError);
  // A default Status is ok; building one from an Error makes it failed, and the error keeps its
  // text.
  Status done;
  Status failed = Error::websocket("y");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error().to_string(), "WebSocket error: y");
}

}  // namespace
}  // namespace lodestar
