// order-history and probe-history: the three output forms byte for byte, and
// the commands run against a stub session whose stream is scripted.
#include "history.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "stub_session.hpp"

namespace lodestar::cli {
namespace {

using namespace std::chrono_literals;
using testing::StreamScript;
using testing::StubSession;

// Only the two time fields and the symbol are set, so every other column shows its missing-value
// form.
Order order(std::optional<std::string> tx_time, std::optional<std::string> issue_time,
            std::string symbol) {
  Order o;
  o.transaction_time = std::move(tx_time);
  o.issue_time = std::move(issue_time);
  o.instrument = std::move(symbol);
  return o;
}

// A filled limit order with every printed field present.
Order full_order() {
  Order o = order("2024-01-15T14:30:00.123Z", "2024-01-15T14:29:59Z", "AAPL");
  o.side = "BUY";
  o.order_type = "LIMIT";
  o.status = "FILLED";
  o.quantity = 100;
  o.limit_price = 185.256;
  o.average_price = 185.2;
  o.filled_quantity = 100;
  // tif is DAY and time_in_force is GTC. The CSV tif column shows DAY here but GTC for an order
  // with only time_in_force, so tif wins when both are set.
  o.tif = "DAY";
  o.time_in_force = "GTC";
  o.order_chain_id = "9001";
  return o;
}

std::vector<Order> sample() {
  // The sort key is transaction_time, else issue_time. Orders with neither sort first.
  Order bare = order(std::nullopt, std::nullopt, "MSFT");  // no time key: sorts first
  Order issued = order(std::nullopt, "2024-01-15T09:00:00Z", "A,B \"C\"");
  issued.time_in_force = "GTC";
  issued.quantity = 5;
  // The 19th byte falls inside "é": the table keeps 18 bytes.
  Order wide = order("2024-01-15T14:30:0é", std::nullopt, "TSLA");
  std::vector<Order> orders = {full_order(), bare, issued, wide};
  sort_by_time_key(orders);
  return orders;
}

TEST(HistoryOutput, SortIsStableAndByTimeKey) {
  // Keys are b, a, none, b and none. The two keyless orders come first in input order, then a,
  // then the two b orders in input order, giving 35214.
  std::vector<Order> orders = {order("b", std::nullopt, "1"), order(std::nullopt, "a", "2"),
                               order(std::nullopt, std::nullopt, "3"), order("b", "z", "4"),
                               order(std::nullopt, std::nullopt, "5")};
  sort_by_time_key(orders);
  std::string seen;
  for (const auto& o : orders) seen += *o.instrument;
  EXPECT_EQ(seen, "35214");
}

TEST(HistoryOutput, TableByteForByte) {
  // Columns have fixed widths. The time is cut to 19 bytes, which drops the fraction and Z. Prices
  // get two decimals, so 185.256 shows as 185.26. Missing values show as -- or ?, and a missing
  // quantity shows as 0.0.
  EXPECT_EQ(
      render_history(sample(), "table"),
      "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled "
      "    Status\n" +
          std::string(96, '-') +
          "\n"
          "--                   MSFT          ?        ?      0.0         --         --       "
          "--          ?\n"
          "2024-01-15T09:00:00  A,B \"C\"       ?        ?      5.0         --         --       "
          "--          ?\n"
          "2024-01-15T14:30:00  AAPL        BUY    LIMIT    100.0     185.26     185.20    "
          "100.0     FILLED\n"
          "2024-01-15T14:30:0   TSLA          ?        ?      0.0         --         --       "
          "--          ?\n");
  // Format names are compared exactly.
  EXPECT_EQ(render_history(sample(), "CSV"), render_history(sample(), "table"));
}

TEST(HistoryOutput, CsvQuotesOnlyFieldsThatNeedIt) {
  // CSV keeps the full time text, gives quantities one decimal and prices four, and leaves missing
  // values empty, quantity included. A field containing a comma or quote is quoted, with inner
  // quotes doubled.
  EXPECT_EQ(
      render_history(sample(), "csv"),
      "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
      ",MSFT,,,,,,,,,\n"
      "2024-01-15T09:00:00Z,\"A,B \"\"C\"\"\",,,,5.0,,,,GTC,\n"
      "2024-01-15T14:30:00.123Z,AAPL,BUY,LIMIT,FILLED,100.0,185.2560,185.2000,100.0,DAY,9001\n"
      "2024-01-15T14:30:0\xC3\xA9,TSLA,,,,,,,,,\n");
}

TEST(HistoryOutput, JsonIsAnIndentedArrayOfOrders) {
  // The JSON is indented two spaces and lists absent fields as null. An infinite price becomes
  // null, a whole quantity is written as 2.0, and the output ends with a newline.
  Order o;
  o.order_id = "7";
  o.legs = std::vector<OrderLeg>{OrderLeg{}};
  o.legs->front().quantity = 2;
  o.limit_price = std::numeric_limits<double>::infinity();
  const std::string json = render_history({o}, "json");
  EXPECT_EQ(json.rfind("[\n  {\n    \"account\": null,\n    \"orderId\": \"7\",\n", 0), 0u);
  EXPECT_NE(json.find("\n    \"limitPrice\": null,\n"), std::string::npos);
  EXPECT_NE(json.find("\n    \"legs\": [\n      {\n        \"instrument\": null,"),
            std::string::npos);
  EXPECT_NE(json.find("\"quantity\": 2.0,"), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 7), "\n  }\n]\n");
}

event::OrdersSnapshot snapshot(std::string account, std::vector<Order> orders) {
  return {std::move(account), std::move(orders)};
}

struct Outcome {
  int code = 0;
  std::string out, err;
};

// The command runs with stdout and stderr captured, returning the exit code and both texts. wait
// bounds how long it listens for answers.
Outcome order_history(BrokerSession session, const OrderHistoryCommand& command,
                      std::chrono::milliseconds wait = 300ms) {
  std::ostringstream out, err;
  Outcome r;
  r.code = run_order_history(std::move(session), command, out, err, wait);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// From and to are the same day, so the range covers one ET day, written as CSV.
OrderHistoryCommand csv_range() {
  OrderHistoryCommand c;
  c.from = "2024-03-04";
  c.to = "2024-03-04";
  c.output = "csv";
  return c;
}

TEST(OrderHistoryCommand, CollectsOnlyWhatArrivesAfterTheRequest) {
  StubSession s;
  StreamScript script;
  // queued events exist before the request is sent; after_request events arrive only once the
  // history request is made.
  script.queued = {snapshot("login", {order("2024-01-01T00:00:00Z", std::nullopt, "OLD")})};
  Order same = order("2024-03-04T15:00:00Z", std::nullopt, "AAPL");
  // Idle and account-switch events are skipped. Both later snapshots are collected, whatever their
  // account field says.
  script.after_request = {event::StreamIdle{}, snapshot("1001", {same}),
                          event::AccountSwitched{"x"}, snapshot("other", {same})};
  script.close = true;  // the end of the stream, not a guessed time, ends the wait
  const Outcome r = order_history(s.make(std::move(script)), csv_range(), 30s);
  EXPECT_EQ(r.code, 0);
  // The one broker call gives millisecond bounds: the start of the from day and the end of the to
  // day in ET, 86,399,999 ms apart. The stderr line shows the same bounds in UTC.
  EXPECT_EQ(s.handle->calls, std::vector<std::string>{"history 1709528400000 1709614799999"});
  // The login snapshot is not an answer; an order sent twice is listed twice.
  EXPECT_EQ(
      r.out,
      "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
      "2024-03-04T15:00:00Z,AAPL,,,,,,,,,\n"
      "2024-03-04T15:00:00Z,AAPL,,,,,,,,,\n");
  // The count line reports every order collected, repeats included.
  EXPECT_EQ(r.err,
            "Requesting order history: 2024-03-04 05:00:00 UTC to 2024-03-05 04:59:59.999 UTC "
            "(ET)\n2 orders found.\n");
}

TEST(OrderHistoryCommand, EndsWhenTheStreamEndsAndSaysWhenNothingCame) {
  StubSession s;
  StreamScript script;
  script.after_request = {snapshot("1001", {})};
  script.close = true;
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = order_history(s.make(std::move(script)), csv_range(), 30s);
  // The close ends the wait long before the 30s limit. An empty snapshot leaves stdout empty but
  // still exits 0.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No orders found for the specified date range.\n"), std::string::npos);
}

TEST(OrderHistoryCommand, FailuresPrintOneLineAndExitOne) {
  {  // A refused request is reported, not waited out.
    StubSession s;
    // The request hook fails the history request. The error is printed after the Requesting line,
    // so only the second line is compared.
    s.handle->on_request = [] { return Status(Error::http("HTTP 500 from u: boom")); };
    const Outcome r = order_history(s.make(), csv_range(), 30s);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
              "Request failed: HTTP error: HTTP 500 from u: boom\n");
  }
  {
    StubSession s;
    OrderHistoryCommand c = csv_range();
    c.account = "1002";
    // A refused switch stops the run before any history request, so switch is the only recorded
    // call.
    s.handle->on_switch = [](auto&) {
      return Status(Error::http("Account switch refused: HTTP 403 no"));
    };
    const Outcome r = order_history(s.make(), c);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        r.err,
        "Failed to switch to account 1002: HTTP error: Account switch refused: HTTP 403 no\n");
    EXPECT_EQ(s.handle->calls, std::vector<std::string>{"switch 1002"});
  }
  {  // A bad date never reaches the broker.
    StubSession s;
    OrderHistoryCommand c;
    // Month 13 fails date parsing before any broker call is made.
    c.from = "2024-13-01";
    const Outcome r = order_history(s.make(), c);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Invalid date '2024-13-01': input is out of range (expected YYYY-MM-DD)\n");
    EXPECT_TRUE(s.handle->calls.empty());
  }
  {
    StubSession s;
    // failing() gives a session whose stream start fails, and that failure is reported with exit
    // code 1.
    const Outcome r = order_history(s.failing(), csv_range());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Failed to start WS stream: WebSocket error: handshake refused\n"),
              std::string::npos);
  }
}

TEST(OrderHistoryCommand, SwitchesAccountFirst) {
  StubSession s;
  OrderHistoryCommand c = csv_range();
  c.account = "1002";
  // No answers are scripted, so a short wait lets the run end quickly.
  const Outcome r = order_history(s.make(), c, 50ms);
  // The switch message comes before the Requesting line, and the second recorded call is the
  // history request.
  EXPECT_EQ(r.err.rfind("Switched to account 1002\nRequesting order history: ", 0), 0u);
  ASSERT_EQ(s.handle->calls.size(), 2u);
  EXPECT_EQ(s.handle->calls[0], "switch 1002");
}

TEST(ProbeHistoryCommand, DumpsEverySnapshotAndCountsOrders) {
  StubSession s;
  Order known = order(std::nullopt, std::nullopt, "MSFT");
  known.status = "WORKING";
  known.order_chain_id = "77";
  // state.orders is printed as the handshake list, with ? for a missing symbol, status or chain
  // id. The queued snapshot of two orders is counted as the pre-POST result.
  s.state.orders = {known, Order{}};
  StreamScript script;
  script.queued = {snapshot("1001", {known, known}), event::StreamIdle{}};
  Order answer;
  answer.order_id = "5";
  script.after_request = {snapshot("1001", {answer}), event::ShortLocateDestinationsUpdated{},
                          snapshot("1001", {})};
  script.close = true;
  std::ostringstream out, err;
  EXPECT_EQ(run_probe_history(s.make(std::move(script)), out, err, 5s), 0);

  const std::string e = err.str();
  // Output after the POST goes to stderr for progress and to stdout for each snapshot: a header,
  // then the orders as JSON.
  EXPECT_EQ(e.rfind("Orders from WS handshake: 2\n"
                    "  [handshake] MSFT WORKING chain=77\n"
                    "  [handshake] ? ? chain=?\n"
                    "[pre-POST ws] got 2 orders\n"
                    "POST /api/orders/historyToOrders from=",
                    0),
            0u);
  // A non-order event is logged by its variant index, and the stream close is logged as
  // disconnected.
  EXPECT_NE(e.find("POST sent, listening for WS response...\n"
                   "[ws] other event: Discriminant(7)\n"
                   "[ws] disconnected\n"),
            std::string::npos);
  const std::string o = out.str();
  EXPECT_EQ(o.rfind("=== ORDERS event: account=1001 count=1 ===\n{\n  \"account\": null,\n", 0),
            0u);
  // The total adds up orders across all post-request snapshots: 1 plus 0.
  EXPECT_NE(o.find("}\n=== ORDERS event: account=1001 count=0 ===\nTotal orders received: 1\n"),
            std::string::npos);
}

TEST(ProbeHistoryCommand, NothingReceivedAndPostFailure) {
  {
    StubSession s;
    std::ostringstream out, err;
    // With nothing scripted, the run still exits 0 and says on stdout that no ORDERS events came.
    EXPECT_EQ(run_probe_history(s.make(), out, err, 50ms), 0);
    EXPECT_EQ(out.str(), "No ORDERS events received within 10s after POST.\n");
  }
  {
    StubSession s;
    // A failed POST exits 1 and leaves stdout empty.
    s.handle->on_request = [] { return Status(Error::http("down")); };
    std::ostringstream out, err;
    EXPECT_EQ(run_probe_history(s.make(), out, err, 50ms), 1);
    const std::string e = err.str();
    EXPECT_EQ(e.substr(e.rfind("POST")), "POST failed: HTTP error: down\n");
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace lodestar::cli
