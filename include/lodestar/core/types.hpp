// Broker-neutral domain records. Plain values: copied deeply, never shared.
// JSON keys are given beside each field; decoding lives in types.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lodestar {

using Json = nlohmann::json;

struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  std::optional<bool> paper_money;
  bool operator==(const Account&) const = default;
};

struct AccountMetrics {
  std::optional<double> available_funds;     // "availableFunds"
  std::optional<double> open_pl;             // "openPl"
  std::optional<double> equity;              // "equity"
  std::optional<double> initial_margin;      // "initialMargin"
  std::optional<double> maintenance_margin;  // "maintenanceMargin"
  std::optional<double> net_liquidation;     // "netLiquidation"
  std::optional<double> cash_without_loan;   // "cashWithoutLoan"
  std::optional<double> stock_buying_power;  // "stockBuyingPower"
  std::optional<double> settled_funds;       // "settledFunds"
  std::optional<double> day_closed_pl;       // "dayClosedPl"
  std::optional<double> day_net_pl;          // "dayNetPl"
  std::optional<double> day_open_pl;         // "dayOpenPl"
  bool operator==(const AccountMetrics&) const = default;
};

struct PositionKey {
  std::optional<std::string> instrument_id;  // "instrumentId", text-or-number
  std::optional<std::string> position_code;  // "positionCode"
  bool operator==(const PositionKey&) const = default;
};

struct Position {
  std::optional<std::string> uid;             // "uid"
  std::optional<std::string> account_id;      // "accountId"
  std::optional<PositionKey> position_key;    // "positionKey"
  std::optional<double> quantity;             // "quantity" (negative when short)
  std::optional<double> cost;                 // "cost"
  std::optional<double> cost_basis;           // "costBasis"
  std::optional<double> open_cost;            // "openCost"
  std::optional<double> margin_rate;          // "marginRate"
  std::optional<std::int64_t> time;           // "time", epoch ms
  std::optional<std::int64_t> modified_time;  // "modifiedTime", epoch ms
  std::optional<std::string> user_login;      // "userLogin"
  std::optional<Json> take_profit;            // "takeProfit", raw
  std::optional<Json> stop_loss;              // "stopLoss", raw
  std::optional<std::string> symbol;          // "symbol"
  bool operator==(const Position&) const = default;
};

struct OrderLeg {
  std::optional<std::string> instrument;       // "instrument"
  std::optional<std::string> position_effect;  // "positionEffect"
  std::optional<double> price;                 // "price"             number-or-absent
  std::optional<double> leg_ratio;             // "legRatio"          number-or-absent
  std::optional<double> quantity;              // "quantity"          number-or-absent
  std::optional<double> filled_quantity;       // "filledQuantity"    number-or-absent
  std::optional<double> remaining_quantity;    // "remainingQuantity" number-or-absent
  std::optional<double> average_price;         // "averagePrice"      number-or-absent
  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  std::optional<std::string> account;           // "account"
  std::optional<std::string> order_id;          // "orderId", text-or-number
  std::optional<std::string> order_code;        // "orderCode"
  std::optional<std::int64_t> version;          // "version"
  std::optional<std::string> client_order_id;   // "clientOrderId"
  std::optional<std::string> action_code;       // "actionCode"
  std::optional<std::int64_t> leg_count;        // "legCount"
  std::optional<std::string> order_type;        // "type"
  std::optional<std::string> instrument;        // "instrument" (the symbol)
  std::optional<std::string> status;            // "status"
  std::optional<bool> final_status;             // "finalStatus"
  std::optional<std::string> side;              // "side"
  std::optional<std::string> tif;               // "tif"
  std::optional<std::vector<OrderLeg>> legs;    // "legs"
  std::optional<std::string> issue_time;        // "issueTime"
  std::optional<std::string> transaction_time;  // "transactionTime"
  std::optional<std::string> order_chain_id;    // "orderChainId", text-or-number
  std::optional<double> quantity;               // "quantity"          number-or-absent
  std::optional<double> limit_price;            // "limitPrice"        number-or-absent
  std::optional<double> average_price;          // "averagePrice"      number-or-absent
  std::optional<double> filled_quantity;        // "filledQuantity"    number-or-absent
  std::optional<double> remaining_quantity;     // "remainingQuantity" number-or-absent
  std::optional<std::string> reject_reason;     // "rejectReason"
  std::optional<std::string> time_in_force;     // "timeInForce"
  // Read but never written back out.
  std::optional<Json> instruments;             // "instruments", raw
  std::optional<std::int64_t> created_time;    // "createdTime"
  std::optional<std::int64_t> modified_time;   // "modifiedTime"
  std::optional<std::int64_t> last_fill_time;  // "lastFillTime"
  std::optional<double> stop_price;            // "stopPrice"         number-or-absent
  bool operator==(const Order&) const = default;
};

struct Instrument {
  std::optional<std::string> id;                                        // "id", text-or-number
  std::optional<std::string> symbol;                                    // "symbol"
  std::optional<std::string> description;                               // "description"
  std::optional<std::string> instrument_type;                           // "type"
  std::optional<std::string> subtype;                                   // "subtype"
  std::optional<std::string> currency;                                  // "currency"
  std::optional<std::int32_t> currency_precision;                       // "currencyPrecision"
  std::optional<std::int32_t> precision;                                // "precision"
  std::optional<double> pips_size;                                      // "pipsSize"
  std::optional<double> quantity_increment;                             // "quantityIncrement"
  std::optional<std::int32_t> quantity_precision;                       // "quantityPrecision"
  std::optional<double> price_increment;                                // "priceIncrement"
  std::optional<double> lot_size;                                       // "lotSize"
  std::optional<double> multiplier;                                     // "multiplier"
  std::optional<bool> open;                                             // "open"
  std::optional<std::string> trading_hours;                             // "tradingHours"
  std::optional<std::map<std::string, std::string>> additional_fields;  // "additionalFields"
  bool operator==(const Instrument&) const = default;
};

struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> timestamp;  // epoch ms
  std::optional<std::int64_t> volume;
  bool operator==(const PriceQuote&) const = default;
};

struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;
  bool operator==(const SymbolSuggest&) const = default;
};

// One new order as the front end asks for it; the adapter maps the texts to
// its platform's words. position_code names the position a reducing order
// closes where the platform nets positions by code (DXtrade's "CLOSING" leg).
struct NewOrder {
  std::string symbol;
  std::string side;  // "BUY" / "SELL"
  double quantity = 0;
  std::string order_type;  // "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
  // Initialised so that designated initialisers may leave them out.
  std::optional<double> limit_price = {};
  std::optional<double> stop_price = {};
  std::string time_in_force = "DAY";
  std::optional<std::string> position_effect = {};  // "OPENING" when absent
  std::optional<std::string> instrument_id = {};
  std::optional<std::string> position_code = {};
  bool operator==(const NewOrder&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending" ... "Failed".
const char* to_string(ShortLocateStatus status);

struct ShortLocateQuote {
  std::int64_t available_quantity = 0;
  double rate_per_share = 0;
  double total_cost = 0;
  std::string expires_at;
  bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::int64_t requested_quantity = 0;
  std::string destination;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  std::optional<ShortLocateQuote> quote;
  std::string created_at;
  bool operator==(const ShortLocateRequest&) const = default;
};

// Record decoders (object or positional-array form; see json_fields.hpp for the
// rules). Each returns false, leaving `out` unspecified, when the value does not decode.
bool decode(const Json& value, AccountMetrics& out);
bool decode(const Json& value, PositionKey& out);
bool decode(const Json& value, Position& out);
bool decode(const Json& value, OrderLeg& out);
bool decode(const Json& value, Order& out);
bool decode(const Json& value, Instrument& out);

// The order as written by order-history JSON output: the 24 out-fields in
// declaration order, absent (or non-finite numbers) as null.
nlohmann::ordered_json order_to_json(const Order& order);

// Epoch milliseconds as "%Y-%m-%dT%H:%M:%SZ"; empty for negative sub-second
// remainders and out-of-range dates.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace lodestar
