/*
 * Checks the pure conversions between TWS wire values and the adapter's own records: the
 * account-summary tag list, account codes, order status, type and time-in-force names, open orders
 * merged with an optional status report, positions, number parsing, summary tags and P&L folded
 * into account metrics, connect hints and security-type names. Each test feeds fixed inputs and
 * compares exact outputs, so a table row is the whole expected behaviour for its input, and adding
 * a case means adding one pair to a table.
 */
#include "lodestar/ibkr/conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lodestar::ibkr {
namespace {

// 29 commas mean 30 tags; the middle probe pins four neighbours, so a reordering inside the list
// is caught and not only one at the ends.
TEST(IbkrConversions, SummaryTagsAreTheFullListInRequestOrder) {
  const std::string list = summary_tag_list();
  EXPECT_TRUE(list.starts_with("AccountType,NetLiquidation,TotalCashValue,SettledCash,"));
  EXPECT_TRUE(list.ends_with(",DayTradesRemaining,Leverage,$LEDGER:ALL"));
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 29);
  EXPECT_NE(list.find(",PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"),
            std::string::npos);
}

// The code passes through unchanged as both id and account_code; this input is expected to give
// USD, and the optional cash and asset-type fields stay empty.
TEST(IbkrConversions, AccountFromCode) {
  const Account paper = account_from_ibkr("DU1234567");
  EXPECT_EQ(paper.id, "DU1234567");
  EXPECT_EQ(paper.account_code, "DU1234567");
  EXPECT_EQ(paper.currency, "USD");
  EXPECT_EQ(paper.paper_money, true);
  EXPECT_FALSE(paper.cash_type.has_value());
  EXPECT_FALSE(paper.trade_asset_types.has_value());
  // Only the exact prefix marks paper money; live flags are false, never absent.
  EXPECT_EQ(account_from_ibkr("U7654321").paper_money, false);
  // Lower-case du is not the prefix, so the match is case-sensitive.
  EXPECT_EQ(account_from_ibkr("du1").paper_money, false);
  // An empty code has no prefix and is taken as live, not rejected.
  EXPECT_EQ(account_from_ibkr("").paper_money, false);
}

// Known TWS statuses fold into five adapter statuses; anything else, such as PendingCancel or
// lower-case submitted, comes back upper-cased and unmapped, and empty stays empty.
TEST(IbkrConversions, StatusNormalization) {
  const std::pair<const char*, const char*> cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"submitted", "SUBMITTED"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_order_status(in), out) << in;
}

TEST(IbkrConversions, OrderTypesAndTimeInForce) {
  // The four known codes map to adapter names; unknown codes, lower-case mkt included, pass
  // through exactly as given.
  const std::pair<const char*, const char*> types[] = {
      {"MKT", "MARKET"},  {"LMT", "LIMIT"},
      {"STP", "STOP"},    {"STP LMT", "STOP_LIMIT"},
      {"TRAIL", "TRAIL"}, {"TRAIL LIMIT", "TRAIL LIMIT"},
      {"mkt", "mkt"},
  };
  for (const auto& [in, out] : types) EXPECT_EQ(order_type_from_ibkr(in), out) << in;
  // GTC, IOC and GTD keep their names; every other value, including empty and lower-case gtc,
  // falls back to DAY.
  const std::pair<const char*, const char*> tifs[] = {
      {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"},
      {"OPG", "DAY"}, {"FOK", "DAY"}, {"", "DAY"},    {"gtc", "DAY"},
  };
  for (const auto& [in, out] : tifs) EXPECT_EQ(tif_from_ibkr(in), out) << in;
}

// A stop-limit buy with status PreSubmitted that the order tests start from, changing single
// fields as needed.
OpenOrderReport limit_order() {
  OpenOrderReport r;
  r.order_id = 7;
  r.account = "DU1234567";
  r.symbol = "AAPL";
  r.action = "BUY";
  r.total_quantity = 100;
  r.order_type = "STP LMT";
  r.limit_price = 210.5;
  r.time_in_force = "GTC";
  r.status = "PreSubmitted";
  return r;
}

// With no status report the status comes from the open order's own text (PreSubmitted gives
// PENDING), and the numeric id 7 becomes the string "7" for both order and chain id.
TEST(IbkrConversions, OpenOrderWithoutStatusReport) {
  const Order o = order_from_ibkr(limit_order(), nullptr);
  EXPECT_EQ(o.account, "DU1234567");
  EXPECT_EQ(o.order_id, "7");
  EXPECT_EQ(o.order_chain_id, "7");
  EXPECT_EQ(o.order_type, "STOP_LIMIT");
  EXPECT_EQ(o.instrument, "AAPL");
  EXPECT_EQ(o.status, "PENDING");
  EXPECT_EQ(o.side, "BUY");
  EXPECT_EQ(o.tif, "GTC");
  // Both time-in-force fields carry the same mapped value.
  EXPECT_EQ(o.time_in_force, "GTC");
  EXPECT_EQ(o.quantity, 100);
  EXPECT_EQ(o.limit_price, 210.5);
  // Fill figures have no source without a status report, so they stay absent rather than zero.
  EXPECT_FALSE(o.average_price || o.filled_quantity || o.remaining_quantity);
  // Fields neither report supplies stay absent as well.
  EXPECT_FALSE(o.order_code || o.version || o.client_order_id || o.action_code || o.leg_count ||
               o.final_status || o.issue_time || o.transaction_time || o.reject_reason);

  // One leg carries the order's own figures, so per-leg reports show them.
  ASSERT_TRUE(o.legs.has_value());
  ASSERT_EQ(o.legs->size(), 1u);
  const OrderLeg& leg = o.legs->front();
  EXPECT_EQ(leg.instrument, "AAPL");
  EXPECT_EQ(leg.quantity, 100);
  EXPECT_EQ(leg.price, 210.5);
  // A single-leg order gets a leg ratio of 1.
  EXPECT_EQ(leg.leg_ratio, 1);
  EXPECT_FALSE(leg.position_effect || leg.filled_quantity || leg.remaining_quantity ||
               leg.average_price);
}

// The status report's Submitted overrides the open order's PreSubmitted, and its filled 40,
// remaining 60 and average 210.25 land on both the order and its one leg.
TEST(IbkrConversions, StatusReportWinsAndFillsFigures) {
  OrderStatusReport status{7, "Submitted", 40, 60, 210.25};
  OpenOrderReport report = limit_order();
  // SSHORT, a short sale, is expected to come out as SELL.
  report.action = "SSHORT";
  // Without a limit price neither the order nor its leg gets one.
  report.limit_price.reset();
  const Order o = order_from_ibkr(report, &status);
  EXPECT_EQ(o.status, "WORKING");
  EXPECT_EQ(o.side, "SELL");
  EXPECT_FALSE(o.limit_price.has_value());
  EXPECT_EQ(o.average_price, 210.25);
  EXPECT_EQ(o.filled_quantity, 40);
  EXPECT_EQ(o.remaining_quantity, 60);
  const OrderLeg& leg = o.legs->front();
  EXPECT_FALSE(leg.price.has_value());
  EXPECT_EQ(leg.filled_quantity, 40);
  EXPECT_EQ(leg.remaining_quantity, 60);
  EXPECT_EQ(leg.average_price, 210.25);

  // No fill yet: an average price of 0 is no price.
  status.average_fill_price = 0;
  const Order unfilled = order_from_ibkr(report, &status);
  EXPECT_FALSE(unfilled.average_price.has_value());
  EXPECT_FALSE(unfilled.legs->front().average_price.has_value());
  // The filled quantity still passes through when the zero price is dropped.
  EXPECT_EQ(unfilled.filled_quantity, 40);
}

// The uid joins account and contract id with a dash, and cost is expected to be unsigned: -100 ×
// 12.5 gives 1250, not -1250, while quantity keeps its sign.
TEST(IbkrConversions, PositionsWithCost) {
  const Position short_pos = position_from_ibkr({"DU1", 47527197, "EVK", -100, 12.5});
  EXPECT_EQ(short_pos.uid, "DU1-47527197");
  EXPECT_EQ(short_pos.account_id, "DU1");
  EXPECT_EQ(short_pos.position_key, (PositionKey{"47527197", "EVK"}));
  EXPECT_EQ(short_pos.symbol, "EVK");
  EXPECT_EQ(short_pos.quantity, -100);
  EXPECT_EQ(short_pos.cost, 1250);
  EXPECT_EQ(short_pos.cost_basis, 12.5);
  EXPECT_FALSE(short_pos.open_cost || short_pos.margin_rate || short_pos.time ||
               short_pos.modified_time || short_pos.user_login || short_pos.take_profit ||
               short_pos.stop_loss);

  const Position long_pos = position_from_ibkr({"DU1", 76792991, "TSLA", 500, 196.77});
  // EXPECT_DOUBLE_EQ because 500 × 196.77 is not exact in binary floating point.
  EXPECT_DOUBLE_EQ(*long_pos.cost, 500 * 196.77);
}

// parse_number must accept the whole string: signs and exponents pass, but empty text, words,
// trailing letters, a leading space, two signs or a bare sign give no value rather than a partial
// number.
TEST(IbkrConversions, NumbersAsSent) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1002345.67", 1002345.67},
      {"-1.24", -1.24},
      {"1.5e6", 1500000.0},
      {"1.0E-4", 1e-4},
      {"+3", 3.0},
      {"0", 0.0},
      {"", std::nullopt},
      {"INDIVIDUAL", std::nullopt},
      {"12abc", std::nullopt},
      {" 1", std::nullopt},
      {"+-1", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_number(in), out) << in;
}

// An empty summary gives no metrics at all, while a non-empty one gives metrics even when none of
// its tags are mapped.
TEST(IbkrConversions, SummaryTagsToMetrics) {
  EXPECT_FALSE(metrics_from_summary({}).has_value());
  const auto m = metrics_from_summary({{"AvailableFunds", 1},
                                       {"UnrealizedPnL", 2},
                                       {"EquityWithLoanValue", 3},
                                       {"InitMarginReq", 4},
                                       {"MaintMarginReq", 5},
                                       {"NetLiquidation", 6},
                                       {"TotalCashValue", 7},
                                       {"BuyingPower", 8},
                                       {"RealizedPnL", 9},
                                       {"SettledCash", 10},
                                       {"Cushion", 11}});
  ASSERT_TRUE(m.has_value());
  // The mapping under test: UnrealizedPnL to open_pl, EquityWithLoanValue to equity,
  // TotalCashValue to cash_without_loan, BuyingPower to stock_buying_power and RealizedPnL to
  // day_closed_pl.
  AccountMetrics want;
  want.available_funds = 1;
  want.open_pl = 2;
  want.equity = 3;
  want.initial_margin = 4;
  want.maintenance_margin = 5;
  want.net_liquidation = 6;
  want.cash_without_loan = 7;
  want.stock_buying_power = 8;
  want.day_closed_pl = 9;
  EXPECT_EQ(*m, want);  // SettledCash and the rest are read and ignored

  // Only tags that were collected are present.
  const auto only = metrics_from_summary({{"Leverage", 1.5}});
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(*only, AccountMetrics{});
}

// metrics_with_pnl keeps summary fields such as equity, replaces the P&L figures with the
// update's, and drops the summary's settled_funds.
TEST(IbkrConversions, PnlUpdateOverridesSummary) {
  AccountMetrics summary;
  summary.equity = 100;
  summary.open_pl = 5;
  summary.day_closed_pl = 6;
  summary.settled_funds = 7;

  // The update's figures are daily, unrealized and realized in that order: -152.37 goes to
  // day_net_pl, 1031.5 to open_pl and 27.8 to day_closed_pl.
  const AccountMetrics full = metrics_with_pnl(summary, {-152.37, 1031.5, 27.8});
  EXPECT_EQ(full.equity, 100);
  EXPECT_EQ(full.open_pl, 1031.5);
  EXPECT_EQ(full.day_closed_pl, 27.8);
  EXPECT_EQ(full.day_net_pl, -152.37);
  // settled_funds 7 from the summary is not carried over, and day_open_pl is not filled.
  EXPECT_FALSE(full.settled_funds || full.day_open_pl);

  // An old server: no unrealized (replaces the summary's) and no realized (0).
  const AccountMetrics old = metrics_with_pnl(summary, {-1, std::nullopt, std::nullopt});
  EXPECT_FALSE(old.open_pl.has_value());
  EXPECT_EQ(old.day_closed_pl, 0.0);
  EXPECT_EQ(old.day_net_pl, -1);

  // No summary: only the P&L fields.
  AccountMetrics want;
  want.day_closed_pl = 0;
  want.day_net_pl = 3;
  EXPECT_EQ(metrics_with_pnl(std::nullopt, {3, std::nullopt, std::nullopt}), want);
}

// connect_hint picks a suffix for a connect error text: reset or short-read wording gets the
// rejected-connection hint, refused or unreachable wording gets the is-it-running hint, anything
// else gets none.
TEST(IbkrConversions, ConnectHints) {
  const std::string dup =
      " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  const std::string down = " \u2014 is TWS/Gateway running and accepting API connections?";
  const std::pair<const char*, std::string> cases[] = {
      {"Connection refused (127.0.0.1:4002)", down},
      {"No connection could be made", down},
      {"connection reset by TWS during the handshake", dup},
      {"failed to fill whole buffer", dup},
      // The reset family wins when both appear.
      {"Connection refused after connection reset", dup},
      {"connection refused", ""},
      {"timed out after 10000 ms waiting for the server version", ""},
  };
  // The lower-case connection refused row gets no hint, so that match is case-sensitive, while the
  // lower-case reset wording still matches.
  for (const auto& [text, hint] : cases) EXPECT_EQ(connect_hint(text), hint) << text;
}

// Each security-type code maps to a readable name; CFD keeps its code as its name.
TEST(IbkrConversions, SecurityTypeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},    {"WAR", "Warrant"},
      {"CMDTY", "Commodity"},   {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
      {"BOND", "Bond"},         {"NEWS", "News"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(security_type_name(code), name) << code;
}

}  // namespace
}  // namespace lodestar::ibkr
