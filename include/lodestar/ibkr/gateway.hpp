// The TWS API operations the IBKR adapter relies on, and the report contents
// it reads from them. The adapter talks to TWS only through `Gateway`; the
// production implementation (connect_tws, ibkr.hpp) wraps the TWS socket
// client, tests substitute a scripted one.
//
// Errors returned here carry the client's own text as their payload; the
// adapter wraps that text into its own messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lodestar/core/error.hpp"

namespace lodestar::ibkr {

// One row of an account-summary answer.
struct SummaryRow {
  std::string account;
  std::string tag;
  std::string value;  // as sent: a number, a word, or empty
  std::string currency;
};
struct SummaryEnd {};
using SummaryItem = std::variant<SummaryRow, SummaryEnd>;

// One position report.
struct PositionReport {
  std::string account;
  std::int64_t contract_id = 0;
  std::string symbol;
  double position = 0;  // negative when short; NaN when TWS left it unset
  double average_cost = 0;
};
struct PositionsEnd {};
using PositionItem = std::variant<PositionReport, PositionsEnd>;

// An open-order report: the order, its contract and the state TWS holds.
struct OpenOrderReport {
  std::int32_t order_id = 0;
  std::string account;
  std::string symbol;
  std::string action;  // "BUY", "SELL", "SSHORT"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", "STP LMT", "TRAIL", ...
  std::optional<double> limit_price;
  std::optional<double> aux_price;  // the stop price of STP / STP LMT
  std::string time_in_force;        // "DAY", "GTC", "IOC", "GTD", ...
  std::string status;               // the order state's status word
};

// An order-status report.
struct OrderStatusReport {
  std::int32_t order_id = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double average_fill_price = 0;
};

// A message TWS attaches to a request or an order (ERR_MSG with its id):
// a notice, a warning or a failure, told apart by its code.
struct TwsMessage {
  int code = 0;
  std::string text;  // the client's text for it (names the code and TWS's message)
};

struct OpenOrdersEnd {};
using OpenOrderItem = std::variant<OpenOrderReport, OrderStatusReport, TwsMessage, OpenOrdersEnd>;

// One execution (a fill or part of one), pushed after a fill or read back
// by an executions request.
struct ExecutionReport {
  std::int32_t order_id = 0;
  std::string exec_id;
  std::string account;
  std::string symbol;
  std::string side;  // "BOT" / "SLD"
  double shares = 0;
  double price = 0;
  std::string time;  // as TWS writes it
};
struct ExecutionsEnd {};
using ExecutionItem = std::variant<ExecutionReport, ExecutionsEnd>;

// A connection-level notice (ERR_MSG with id -1): TWS's link to IB's servers
// or a data farm changed (1100, 1101, 1102, 2103, 2104, ...).
struct LinkNotice {
  int code = 0;
  std::string text;  // TWS's message as sent
};

// An ERR_MSG about one order (its id): a rejection (201), a refused change
// (321, 104), or a warning the adapter skips.
struct OrderNotice {
  std::int32_t order_id = 0;
  int code = 0;
  std::string text;  // TWS's message as sent
};

// Commission reports and the like: the adapter skips them.
struct OtherOrderUpdate {};
using OrderUpdate = std::variant<OrderStatusReport, OpenOrderReport, ExecutionReport, LinkNotice,
                                 OrderNotice, OtherOrderUpdate>;

// One account P&L update. Servers before version 129 send no unrealized and
// before 135 no realized value; any value may be "not available".
struct PnlUpdate {
  std::optional<double> daily;
  std::optional<double> unrealized;
  std::optional<double> realized;
};

// Replies to a cancel request, read until they end.
using CancelReply = std::variant<OrderStatusReport, TwsMessage>;

// A contract description from a matching-symbols answer.
struct ContractDescription {
  std::int64_t contract_id = 0;
  std::string symbol;
  std::string security_type;  // wire code: "STK", "OPT", ...
  std::string exchange;       // the contract's exchange (empty in these answers)
  std::string description;
};

// One contract-details record.
struct ContractDetailsRecord {
  std::int64_t contract_id = 0;
  std::string symbol;
  std::string security_type;  // wire code
  std::string currency;
  std::string description;  // the contract's description text (TWS sends none here)
  std::string long_name;
  double min_tick = 0;
  std::string multiplier;                  // text as sent, empty for stocks
  std::vector<std::string> trading_hours;  // one entry per session
};

// A US stock on SMART in USD: the only contract the adapter builds.
struct StockContract {
  std::string symbol;
  std::string security_type = "STK";
  std::string exchange = "SMART";
  std::string currency = "USD";
};

// What the adapter submits; every other order field keeps the client's defaults.
struct OrderTicket {
  std::string action;  // "BUY" or "SELL"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", "STP" or "STP LMT"
  std::optional<double> limit_price;
  std::optional<double> aux_price;  // the stop price of STP / STP LMT
  std::string time_in_force;        // "DAY", "GTC" or "IOC"
  std::string account;
};

// A reply stream of one request. `next` blocks until the next item, and
// returns nothing once the stream has ended (its end marker was consumed
// already, the client's time limit ran out, an error ended it, or the client
// was released).
template <class T>
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual std::optional<T> next() = 0;
  // Tells TWS the request is no longer wanted (where TWS has a cancel message).
  virtual void cancel() {}
};

// The order-update stream: read without waiting.
class OrderUpdateStream {
 public:
  virtual ~OrderUpdateStream() = default;
  // The next queued update, or nothing when none is queued (or the stream ended).
  virtual std::optional<OrderUpdate> try_next() = 0;
};

template <class T>
using SubscriptionPtr = std::unique_ptr<Subscription<T>>;

// ---- Market data -------------------------------------------------------------
// Every item names its line: the request id of the quotes, depth or prints
// request it answers. Tick types of delayed data arrive as their live twins
// (66 bid -> 1, 74 volume -> 8, 88 last trade time -> 45, ...).

struct MdPrice {  // a price tick: 1 bid, 2 ask, 4 last, 6 high, ...
  int line = 0;
  int tick = 0;
  double price = 0;
  std::optional<double> size;
};
struct MdSize {  // a size tick: 0 bid size, 3 ask size, 5 last size, 8 volume, ...
  int line = 0;
  int tick = 0;
  std::optional<double> size;
};
struct MdText {  // a text tick: 45 last trade time (epoch seconds), ...
  int line = 0;
  int tick = 0;
  std::string value;
};
struct MdType {  // the data type now flowing: 1 live, 2 frozen, 3 delayed, 4 delayed-frozen
  int line = 0;
  int type = 0;
};
struct MdBookRow {  // one row change of a depth book
  int line = 0;
  int position = 0;   // 0 = best
  int operation = 0;  // 0 insert, 1 update, 2 delete
  int side = 0;       // 0 ask, 1 bid
  double price = 0;
  double size = 0;
  std::string market_maker;  // empty for books without market makers
};
struct MdPrint {  // one trade of the tick-by-tick AllLast stream
  int line = 0;
  std::int64_t time = 0;  // epoch seconds
  double price = 0;
  double size = 0;
  std::string exchange;
};
struct MdNotice {  // TWS said something about the line that does not end it
  int line = 0;
  int code = 0;
  std::string text;
};
struct MdEnded {  // TWS ended the line (no subscription, too many requests, ...)
  int line = 0;
  int code = 0;
  std::string text;
};
using MarketDataItem =
    std::variant<MdPrice, MdSize, MdText, MdType, MdBookRow, MdPrint, MdNotice, MdEnded>;

// A stock contract as resolved by contract details.
struct ResolvedContract {
  std::int64_t contract_id = 0;
  StockContract stock;
};

// The market-data requests of one reader, multiplexed. Holding it does not
// keep the session alive; it ends with the session.
class MarketDataFeed {
 public:
  virtual ~MarketDataFeed() = default;
  // Connection-wide: the type of data asked for by later quote requests.
  virtual Status set_market_data_type(int type) = 0;
  virtual Result<int> request_quotes(const ResolvedContract& contract) = 0;
  virtual Result<int> request_depth(const ResolvedContract& contract, int rows) = 0;
  virtual Result<int> request_prints(const ResolvedContract& contract) = 0;
  virtual void cancel(int line) = 0;
  // The next item, waiting up to `wait`; nothing on time-out or once ended.
  virtual std::optional<MarketDataItem> next(std::chrono::milliseconds wait) = 0;
  // The session is gone and every item has been read.
  virtual bool ended() const = 0;
};

// The TWS API session. Shared by reference counting; when the last holder
// releases it the session closes and every open subscription ends. Every
// blocking call is bounded by the client's own time limits.
class Gateway {
 public:
  virtual ~Gateway() = default;

  virtual int server_version() const = 0;
  virtual Result<std::vector<std::string>> managed_accounts() = 0;

  virtual Result<SubscriptionPtr<SummaryItem>> account_summary(const std::string& group,
                                                               const std::string& tags) = 0;
  virtual Result<SubscriptionPtr<PositionItem>> positions() = 0;
  virtual Result<SubscriptionPtr<OpenOrderItem>> all_open_orders() = 0;

  virtual Result<std::unique_ptr<OrderUpdateStream>> order_updates() = 0;
  virtual Result<SubscriptionPtr<PnlUpdate>> account_pnl(const std::string& account,
                                                         const std::string& model_code) = 0;

  // Takes the next valid order id (the client advances its counter).
  virtual std::int32_t next_order_id() = 0;
  // Sends the order without waiting for any reply.
  virtual Status place_order(std::int32_t order_id, const StockContract& contract,
                             const OrderTicket& ticket) = 0;
  // Sends the cancel (no manual cancel time) and streams the order's replies.
  virtual Result<SubscriptionPtr<CancelReply>> cancel_order(std::int32_t order_id) = 0;

  // The executions of the login since `since` ("yyyymmdd hh:mm:ss", TWS's
  // own time; empty: all TWS still holds) until their end.
  virtual Result<SubscriptionPtr<ExecutionItem>> executions(const std::string& since) {
    (void)since;
    return Error::config("executions not supported");
  }

  virtual Result<std::vector<ContractDescription>> matching_symbols(const std::string& pattern) = 0;
  virtual Result<std::vector<ContractDetailsRecord>> contract_details(
      const StockContract& contract) = 0;
  // True once the connection to TWS is gone (TWS closed it, or disconnect()):
  // nothing more can be asked or heard on this session.
  virtual bool connection_lost() const { return false; }

  // A market-data feed; a gateway without market data says so.
  virtual Result<std::unique_ptr<MarketDataFeed>> market_data() {
    return Error::config("market data not supported").with_cause(Error::Cause::NotSupported);
  }
};

using SharedGateway = std::shared_ptr<Gateway>;

}  // namespace lodestar::ibkr
