// TWS API values turned into the broker-neutral records. Pure functions.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lodestar/core/types.hpp"
#include "lodestar/ibkr/gateway.hpp"

namespace lodestar::ibkr {

// Every account-summary tag TWS knows, in request order; the last one adds
// the ledger rows (UnrealizedPnL, RealizedPnL, ...).
inline constexpr std::array<std::string_view, 30> kSummaryTags = {
    "AccountType",
    "NetLiquidation",
    "TotalCashValue",
    "SettledCash",
    "AccruedCash",
    "BuyingPower",
    "EquityWithLoanValue",
    "PreviousEquityWithLoanValue",
    "GrossPositionValue",
    "RegTEquity",
    "RegTMargin",
    "SMA",
    "InitMarginReq",
    "MaintMarginReq",
    "AvailableFunds",
    "ExcessLiquidity",
    "Cushion",
    "FullInitMarginReq",
    "FullMaintMarginReq",
    "FullAvailableFunds",
    "FullExcessLiquidity",
    "LookAheadNextChange",
    "LookAheadInitMarginReq",
    "LookAheadMaintMarginReq",
    "LookAheadAvailableFunds",
    "LookAheadExcessLiquidity",
    "HighestSeverity",
    "DayTradesRemaining",
    "Leverage",
    "$LEDGER:ALL",
};

// The tags joined with "," into the one request field.
std::string summary_tag_list();

// A bare account code as an Account; codes starting with "DU" are paper accounts.
Account account_from_ibkr(const std::string& code);

// The TWS status word -> "PENDING", "WORKING", "FILLED", "CANCELLED", "REJECTED",
// or the word in upper case.
std::string normalize_order_status(const std::string& status);

// "MKT" -> "MARKET", "LMT" -> "LIMIT", "STP" -> "STOP", "STP LMT" -> "STOP_LIMIT", else unchanged.
std::string order_type_from_ibkr(const std::string& order_type);
// "GTC", "IOC", "GTD" kept; every other time in force is "DAY".
std::string tif_from_ibkr(const std::string& time_in_force);

// An open-order report, with the latest status report of the same order when
// one is known. The order carries one leg (symbol, quantity, limit price) so
// that reports which read the first leg show the order's own figures.
Order order_from_ibkr(const OpenOrderReport& report, const OrderStatusReport* status);

Position position_from_ibkr(const PositionReport& report);

// Summary values (tag -> number) as metrics; absent when nothing was collected.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);

// A number sent as text (summary values, multipliers): decimal or exponent
// form; empty, words and trailing garbage are not numbers.
std::optional<double> parse_number(const std::string& text);

// The metrics of one P&L update: the summary's metrics (or none) with the
// three P&L fields set from the update; realized P&L absent counts as 0.
AccountMetrics metrics_with_pnl(const std::optional<AccountMetrics>& summary,
                                const PnlUpdate& update);

// The hint appended to a failed connection's error text ("" when none fits).
std::string connect_hint(const std::string& error_text);

// Wire security-type code -> its name ("STK" -> "Stock", ...); unknown codes unchanged.
std::string security_type_name(const std::string& code);

}  // namespace lodestar::ibkr
