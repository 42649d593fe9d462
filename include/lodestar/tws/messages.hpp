// Typed TWS messages (server version 176) and the decoder that turns one
// frame payload into one of them. Fields keep the protocol's names in
// snake_case. Conventions for numbers:
//   double                  a plain `d` field (empty is 0)
//   std::optional<double>   an unset-aware price (empty or DBL_MAX: absent) or
//                           a decimal quantity (empty, 2147483647,
//                           9223372036854775807 or DBL_MAX: absent)
// The records decode_message builds in place have an empty constructor of
// their own: value-initialising a struct without one zeroes all of it before
// the member initialisers run, a cost paid on every incoming message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lodestar/tws/error.hpp"

namespace lodestar::tws {

// The one server version this client speaks.
inline constexpr int kServerVersion = 176;
inline constexpr int kMinClientVersion = 100;

struct Contract {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;  // "STK", "FUT", "OPT", ...
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  std::string issuer_id;
  std::string description;  // only from matching symbols

  // A stock on SMART in USD unless told otherwise.
  static Contract stock(std::string symbol, std::string exchange = "SMART",
                        std::string currency = "USD");
};

// The order fields this client reads and sends. Everything else is written
// at the protocol's defaults when placing, and walked past when decoding.
struct Order {
  int order_id = 0;
  std::string action;  // "BUY", "SELL", "SSHORT"
  std::optional<double> total_quantity;
  std::string order_type;  // "MKT", "LMT", "STP", "STP LMT", ...
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  // "DAY", "GTC", "IOC", ...
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  int client_id = 0;         // read only
  std::int64_t perm_id = 0;  // read only
  bool transmit = true;      // sent only
  int parent_id = 0;
  bool outside_rth = false;
  bool hidden = false;
  std::string good_after_time;
  std::string good_till_date;
  std::string model_code;
};

// The state part of an open-order report.
struct OrderState {
  std::string status;  // same words as OrderStatus::status
  std::string init_margin_before, maint_margin_before, equity_with_loan_before;
  std::string init_margin_change, maint_margin_change, equity_with_loan_change;
  std::string init_margin_after, maint_margin_after, equity_with_loan_after;
  std::optional<double> commission, min_commission, max_commission;
  std::string commission_currency;
  std::string warning_text;
};

// OPEN_ORDER (5). Unbound manual TWS orders all carry order id 0: key by
// perm_id when ids may collide.
struct OpenOrder {
  OpenOrder() {}
  Contract contract;
  Order order;
  OrderState state;
};

// ORDER_STATUS (3).
struct OrderStatus {
  OrderStatus() {}
  int order_id = 0;
  std::string status;  // ApiPending, PendingSubmit, PendingCancel, PreSubmitted,
                       // Submitted, ApiCancelled, Cancelled, Filled, Inactive
  std::optional<double> filled;
  std::optional<double> remaining;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0;
  int client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;
};

// The filter of REQ_EXECUTIONS: empty texts (and client id 0) match all.
struct ExecutionFilter {
  int client_id = 0;
  std::string account;
  std::string time;  // "yyyymmdd hh:mm:ss": executions from then on
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string side;
};

// EXECUTION_DATA (11).
struct Execution {
  Execution() {}
  int req_id = -1;  // -1 when pushed after a fill
  int order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;  // as TWS writes it
  std::string account;
  std::string exchange;
  std::string side;  // "BOT" / "SLD"
  std::optional<double> shares;
  double price = 0;
  std::int64_t perm_id = 0;
  int client_id = 0;
  int liquidation = 0;
  std::optional<double> cum_qty;
  double avg_price = 0;
  std::string order_ref;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::string model_code;
  int last_liquidity = 0;
};

// COMMISSION_REPORT (59), linked to an execution by exec_id.
struct CommissionReport {
  CommissionReport() {}
  std::string exec_id;
  double commission = 0;
  std::string currency;
  std::optional<double> realized_pnl;  // absent on opening trades
  std::optional<double> yield;
  int yield_redemption_date = 0;
};

// ERR_MSG (4): an error or a notice. `id` is -1 for connection-level
// notices, else a request id or an order id.
struct ErrorMessage {
  ErrorMessage() {}
  int id = -1;
  int code = 0;
  std::string message;  // \uXXXX escapes already replaced
  std::string advanced_order_reject_json;

  // Informational codes that never fail a request (2100-2199 farm and
  // account notices, 399 order warnings, ...).
  bool is_notice() const;
  // Notices of a market-data request: the request goes on (delayed data
  // follows, part of the data missing, the depth book was reset, a venue
  // lacks permissions). Any other code ends the request.
  bool is_market_data_notice() const;
};

// ACCOUNT_SUMMARY (63).
struct AccountSummaryRow {
  AccountSummaryRow() {}
  int req_id = 0;
  std::string account;
  std::string tag;
  std::string value;     // as written: usually a number, sometimes a word or empty
  std::string currency;  // ISO code, "BASE", or empty
};

// POSITION_DATA (61).
struct Position {
  Position() {}
  std::string account;
  Contract contract;
  std::optional<double> position;  // negative when short
  double avg_cost = 0;
};

// PNL (94). Every value may be absent ("not available").
struct Pnl {
  int req_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
};

// CONTRACT_DATA (10).
struct ContractDetails {
  ContractDetails() {}
  int req_id = 0;
  Contract contract;  // symbol, sec_type, expiry, strike, right, exchange, currency,
                      // local_symbol, trading_class, con_id, multiplier, primary_exchange
  std::string market_name;
  double min_tick = 0;
  std::string order_types;      // comma list
  std::string valid_exchanges;  // comma list
  int price_magnifier = 0;
  std::int64_t under_con_id = 0;
  std::string long_name;  // \uXXXX escapes already replaced
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  // ';'-separated sessions
  std::string liquid_hours;   // ';'-separated sessions
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::vector<std::pair<std::string, std::string>> sec_id_list;  // (tag, value)
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;
};

// One entry of SYMBOL_SAMPLES (79).
struct ContractDescription {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency,
                      // description, issuer_id
  std::vector<std::string> derivative_sec_types;
};

struct SymbolSamples {
  int req_id = 0;
  std::vector<ContractDescription> descriptions;
};

// ---- Market data (each carries the request id of its REQ_MKT_DATA,
// REQ_MKT_DEPTH or REQ_TICK_BY_TICK_DATA) ---------------------------------

// TICK_PRICE (1). For bid, ask and last (and their delayed twins) `size` is
// the matching size; for other ticks it means nothing. A price of -1 (or 0
// with size 0) means "no value right now".
struct TickPrice {
  int req_id = 0;
  int tick_type = 0;
  double price = 0;
  std::optional<double> size;
  int attr_mask = 0;  // bit 0 canAutoExecute, bit 1 pastLimit, bit 2 preOpen

  bool can_auto_execute() const { return (attr_mask & 1) != 0; }
  bool past_limit() const { return (attr_mask & 2) != 0; }
  bool pre_open() const { return (attr_mask & 4) != 0; }
};
// TICK_SIZE (2).
struct TickSize {
  int req_id = 0;
  int tick_type = 0;
  std::optional<double> size;
};
// TICK_STRING (46): last trade time (45/88, epoch seconds), RTVolume (48), ...
struct TickString {
  TickString() {}
  int req_id = 0;
  int tick_type = 0;
  std::string value;
};
// TICK_GENERIC (45): shortable (46), halted (49/90), ...
struct TickGeneric {
  int req_id = 0;
  int tick_type = 0;
  double value = 0;
};
// TICK_REQ_PARAMS (81).
struct TickReqParams {
  TickReqParams() {}
  int req_id = 0;
  double min_tick = 0;
  std::string bbo_exchange;
  int snapshot_permissions = 0;
};
// MARKET_DATA_TYPE (58): what now flows on a market-data request.
struct MarketDataType {
  int req_id = 0;
  int type = 0;  // 1 live, 2 frozen, 3 delayed, 4 delayed-frozen
};
// MARKET_DEPTH (12) and MARKET_DEPTH_L2 (13): one row change of a book.
struct MarketDepth {
  MarketDepth() {}
  int req_id = 0;
  int position = 0;   // row on its side, 0 = best
  int operation = 0;  // 0 insert, 1 update, 2 delete
  int side = 0;       // 0 ask, 1 bid
  double price = 0;
  std::optional<double> size;
  std::string market_maker;  // L2 only: the venue or market maker
  bool is_smart_depth = false;
  bool l2 = false;
};
// TICK_BY_TICK (99). Which fields are set depends on tick_type: 1 Last and
// 2 AllLast (price, size, mask, exchange, special_conditions), 3 BidAsk
// (bid/ask price and size, mask), 4 MidPoint (mid_point), 0 none.
struct TickByTick {
  TickByTick() {}
  int req_id = 0;
  int tick_type = 0;
  std::int64_t time = 0;  // epoch seconds
  double price = 0;
  std::optional<double> size;
  int mask = 0;  // Last: bit 0 pastLimit, bit 1 unreported; BidAsk: bidPastLow, askPastHigh
  std::string exchange;
  std::string special_conditions;
  double bid_price = 0;
  double ask_price = 0;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  double mid_point = 0;
};

// Delayed tick types (66..76, 88, 90) mapped onto their live twins; others unchanged.
int live_tick_type(int tick_type);

struct ManagedAccounts {
  std::vector<std::string> accounts;  // split on ',', empty pieces dropped
};
struct NextValidId {
  int order_id = 0;
};
struct PositionEnd {};
struct OpenOrderEnd {};
struct AccountSummaryEnd {
  int req_id = 0;
};
struct ContractDataEnd {
  int req_id = 0;
};
// EXECUTION_DATA_END (55): the executions of a request are complete.
struct ExecutionDataEnd {
  int req_id = 0;
};
// A message id this client does not use; skipped.
struct UnknownMessage {
  int message_id = 0;
};

using IncomingMessage =
    std::variant<UnknownMessage, ManagedAccounts, NextValidId, ErrorMessage, AccountSummaryRow,
                 AccountSummaryEnd, Position, PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd,
                 Execution, CommissionReport, Pnl, ContractDetails, ContractDataEnd, SymbolSamples,
                 TickPrice, TickSize, TickString, TickGeneric, TickReqParams, MarketDataType,
                 MarketDepth, TickByTick, ExecutionDataEnd>;

// Incoming message ids.
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kTickReqParams = 81;
inline constexpr int kPnl = 94;
inline constexpr int kTickByTick = 99;
}  // namespace in

// Decodes one frame payload (server version 176 layouts). Unknown ids give
// UnknownMessage; surplus trailing fields are ignored; a payload that ends
// early or holds a non-number where a number belongs is a Protocol error
// naming the message and the field.
TwsResult<IncomingMessage> decode_message(std::string_view payload);

// The handshake reply: server version and connection time text.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;
};
// A payload of exactly two fields; anything else gives nullopt (skipped
// while waiting for the reply).
std::optional<ServerHello> decode_server_hello(std::string_view payload);

// "a,b,,c" -> {"a", "b", "c"} (empty pieces dropped). For account lists,
// order types, exchanges (','), trading and liquid hours (';').
std::vector<std::string> split_list(std::string_view text, char separator);

}  // namespace lodestar::tws
