// DXtrade wire records that stay as sent until they become broker events:
// platform accounts, order books and time-and-sale prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lodestar/core/types.hpp"

namespace lodestar::dxtrade {

// One account as the platform describes it; "id" is a number or a string.
struct DxTradeAccount {
  Json id;                                                    // "id", required
  std::optional<std::string> account_code;                    // "accountCode"
  std::optional<bool> paper_money;                            // "paperMoney"
  std::optional<std::string> cash_type;                       // "cashType"
  std::optional<std::vector<std::string>> trade_asset_types;  // "tradeAssetTypes"
  std::optional<std::string> currency;                        // "currency"

  // The domain account: id rendered as text, the rest moved over.
  Account into_normalized() &&;
  bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
  std::optional<DxTradeAccount> current_account;   // "currentAccount"
  std::vector<DxTradeAccount> available_accounts;  // "availableAccounts", default empty
  bool operator==(const AccountsBody&) const = default;
};

struct OrderRejection {
  std::string order_code;
  std::string symbol;
  std::string reason;
  bool operator==(const OrderRejection&) const = default;
};

struct LadderSymbolWire {
  std::string symbol;        // "symbol"
  std::string model_filter;  // "modelFilter": "ORDER" or "COMPOSITE_REGIONAL"
  bool operator==(const LadderSymbolWire&) const = default;
};

// One venue's share of a price level.
struct LadderExchangeWire {
  std::string exchange_code;  // "exchangeCode"
  std::int64_t size = 0;      // "size", default 0
  bool operator==(const LadderExchangeWire&) const = default;
};

struct LadderLevelWire {
  double price = 0;                                   // "price"
  std::int64_t size = 0;                              // "size"
  std::vector<LadderExchangeWire> market_maker_t_os;  // "marketMakerTOs", default empty
  bool operator==(const LadderLevelWire&) const = default;
};

// One order book.
struct LadderBookWire {
  LadderSymbolWire order_book_symbol;  // "orderBookSymbol"
  std::vector<LadderLevelWire> bids;   // "bids", default empty
  std::vector<LadderLevelWire> asks;   // "asks", default empty
  bool operator==(const LadderBookWire&) const = default;
};

// One print.
struct TimeAndSaleEntryWire {
  std::int64_t time = 0;                     // "time", epoch ms
  std::optional<std::string> exchange_code;  // "exchangeCode"
  double price = 0;                          // "price"
  double size = 0;                           // "size"
  std::optional<std::string> sale_type;      // "type", read, not used
  bool operator==(const TimeAndSaleEntryWire&) const = default;
};

struct TimeAndSaleSymbolWire {
  std::string symbol;                      // "symbol"
  std::vector<TimeAndSaleEntryWire> list;  // "list", default empty
  bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

}  // namespace lodestar::dxtrade
