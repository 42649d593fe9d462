// The cause IBKR errors carry: read from the TWS client's kinds at the
// adapter's edge, kept through the adapter's own wording, set where the
// adapter itself says no. The texts stay as they were.
#include <gtest/gtest.h>

#include "ibkr_fake_gateway.hpp"
#include "lodestar/ibkr/error_cause.hpp"
#include "lodestar/ibkr/ibkr.hpp"

namespace lodestar::ibkr {
namespace {

using Cause = Error::Cause;
using testing::FakeGateway;
using testing::Lines;
using testing::Script;

// A refused socket counts as Disconnected because nothing was listening, while a TWS-side error is
// the refusal; Busy counts as a timeout, and a protocol error has no known cause.
TEST(IbkrErrorCause, EveryClientKind) {
  using Kind = tws::TwsError::Kind;
  const std::pair<Kind, Cause> cases[] = {
      {Kind::Tws, Cause::Refused},
      {Kind::Refused, Cause::Disconnected},  // nothing listens: no connection, not a refusal
      {Kind::ConnectionReset, Cause::Disconnected},
      {Kind::NotConnected, Cause::Disconnected},
      {Kind::Io, Cause::Disconnected},
      {Kind::TimedOut, Cause::TimedOut},
      {Kind::Busy, Cause::TimedOut},
      {Kind::Invalid, Cause::InvalidInput},
      {Kind::Version, Cause::NotSupported},
      {Kind::Protocol, Cause::Unknown},
  };
  for (const auto& [kind, cause] : cases) {
    // The kind's name is printed with each failure, so a wrong row names itself.
    EXPECT_EQ(cause_of(tws::TwsError::make(kind, "x")), cause) << tws::tws_error_kind_name(kind);
  }
}

// A gateway whose order sends fail the way the TWS client's do, cause included.
class FailingSends : public FakeGateway {
 public:
  // Every place_order returns the stored failure; all other calls keep the scripted fake's
  // behaviour.
  FailingSends(std::shared_ptr<Script> s, Error failure)
      : FakeGateway(std::move(s)), failure_(std::move(failure)) {}
  Status place_order(std::int32_t, const StockContract&, const OrderTicket&) override {
    return failure_;
  }

 private:
  Error failure_;
};

// One script is shared by whichever gateway the connector builds: a refusal if refuse is set, a
// gateway whose order sends fail if send_failure is set, otherwise a plain fake.
struct Session {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::optional<Error> refuse;
  std::optional<Error> send_failure;

  Result<BrokerSession> connect() {
    ConnectOptions o;
    o.connector = [this](const std::string&, std::int32_t) -> Result<SharedGateway> {
      if (refuse) return *refuse;
      if (send_failure) return SharedGateway(std::make_shared<FailingSends>(script, *send_failure));
      return SharedGateway(std::make_shared<FakeGateway>(script));
    };
    o.diagnostics = lines->sink();
    return ibkr::connect(Config{}, o);
  }
};

// Checks text, kind and cause together; causes are compared by name, so a mismatch prints as
// readable text.
void expect_failure(const Result<std::string>& got, const std::string& text, Cause cause) {
  ASSERT_FALSE(got.ok()) << text;
  EXPECT_EQ(got.error().payload(), text);
  EXPECT_EQ(got.error().kind(), Error::Kind::ConfigError) << text;
  EXPECT_EQ(cause_name(got.error().cause()), std::string(cause_name(cause))) << text;
}

// A TWS reply code is a refusal, bad ids are invalid input, unsupported calls say so, and a
// gateway's own cause passes through under the handle's prefix.
TEST(IbkrErrorCause, HandleOperations) {
  Session f;
  f.script->cancel_replies = {TwsMessage{10147, "TWS error 10147: OrderId 9 not found."}};
  f.script->details =
      Error::config("timed out waiting for the contract details").with_cause(Cause::TimedOut);
  f.script->symbols =
      Error::config("not connected (connection reset)").with_cause(Cause::Disconnected);
  auto s = f.connect();
  ASSERT_TRUE(s) << s.error().to_string();
  s->streamer.reset();
  BrokerHandle& h = *s->handle;

  expect_failure(h.cancel_order("", "9"),
                 "Failed to cancel order: TWS error 10147: OrderId 9 not found.", Cause::Refused);
  expect_failure(h.cancel_order("", "abc"), "Invalid order ID: abc", Cause::InvalidInput);
  expect_failure(h.close_position("", "AAPL"), "Use close_symbol_position for AAPL instead",
                 Cause::NotSupported);

  auto details = h.get_instrument_info("AAPL");
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().payload(),
            "Contract details failed: timed out waiting for the contract details");
  EXPECT_EQ(details.error().cause(), Cause::TimedOut);
  // An empty details list is no gateway failure; the handle itself reports the missing contract as
  // invalid input.
  f.script->details = std::vector<ContractDetailsRecord>{};
  details = h.get_instrument_info("NOPE");
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().payload(), "No contract found for NOPE");
  EXPECT_EQ(details.error().cause(), Cause::InvalidInput);

  auto found = h.search_symbol("AA");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().payload(), "Symbol search failed: not connected (connection reset)");
  EXPECT_EQ(found.error().cause(), Cause::Disconnected);

  // After disconnect a well-formed id fails as Disconnected.
  h.disconnect();
  expect_failure(h.cancel_order("", "9"), "IBKR client disconnected", Cause::Disconnected);
  // The handle's own checks come before the connection.
  expect_failure(h.cancel_order("", "x"), "Invalid order ID: x", Cause::InvalidInput);
}

// Validation failures are invalid input and send nothing, while a send failure keeps the gateway's
// cause behind the place-order prefix.
TEST(IbkrErrorCause, OrdersSayWhyTheyDidNotGoOut) {
  const NewOrder market{.symbol = "AAPL", .side = "BUY", .quantity = 1, .order_type = "MARKET"};
  {
    Session f;
    auto s = f.connect();
    ASSERT_TRUE(s);
    NewOrder no_limit = market;
    no_limit.order_type = "LIMIT";
    expect_failure(s->handle->place_order(no_limit), "Limit price required for LIMIT orders",
                   Cause::InvalidInput);
    NewOrder lower = market;
    // The side is case-sensitive: lower-case buy is rejected.
    lower.side = "buy";
    expect_failure(s->handle->place_order(lower), "Unsupported order side: buy",
                   Cause::InvalidInput);
    // Neither rejected order reached the gateway.
    EXPECT_TRUE(f.script->placed.empty());
  }
  const std::pair<Error, Cause> sends[] = {
      {Error::config("not connected (connection reset)").with_cause(Cause::Disconnected),
       Cause::Disconnected},
      {Error::config("text is not ASCII").with_cause(Cause::InvalidInput), Cause::InvalidInput},
  };
  for (const auto& [failure, cause] : sends) {
    Session f;
    f.send_failure = failure;
    auto s = f.connect();
    ASSERT_TRUE(s);
    expect_failure(s->handle->place_order(market), "Failed to place order: " + failure.payload(),
                   cause);
  }
}

// A refusing connector's cause survives the connect prefix, and a failed managed-accounts call
// keeps its own cause too.
TEST(IbkrErrorCause, ConnectKeepsTheClientsCause) {
  Session f;
  f.refuse = Error::config("Connection refused").with_cause(Cause::Disconnected);
  auto s = f.connect();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().cause(), Cause::Disconnected);
  // rfind at position 0 checks only the prefix; the rest of the text is not pinned.
  EXPECT_EQ(s.error().payload().rfind("Failed to connect to TWS/Gateway at ", 0), 0u);

  f.refuse.reset();
  f.script->accounts =
      Error::config("timed out waiting for managed accounts").with_cause(Cause::TimedOut);
  s = f.connect();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().payload(),
            "Failed to get managed accounts: timed out waiting for managed accounts");
  EXPECT_EQ(s.error().cause(), Cause::TimedOut);
}

}  // namespace
}  // namespace lodestar::ibkr
