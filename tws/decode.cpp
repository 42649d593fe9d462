// Incoming messages at server version 176. Only the fields the client uses
// are converted; the others are walked past by count, except the fields
// that decide the layout (counts, block switches), which must be numbers.
#include <utility>

#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"
#include "utf8.hpp"

namespace lodestar::tws {

namespace {

// A cursor that keeps the first error and then hands out defaults, so a
// decoder reads straight through and checks once at the end. Loops over
// counts stop at the first error, and every iteration consumes a field, so
// an absurd count cannot run long.
class Fields {
 public:
  explicit Fields(std::string_view payload) : c_(payload) {}

  bool failed() const { return error_.has_value(); }
  TwsError take_error(const char* message) && {
    error_->text = std::string(message) + ": " + error_->text;
    return std::move(*error_);
  }
  bool at_end() const { return c_.at_end(); }

  std::string str(const char* name) { return get(c_.string(name), std::string()); }
  std::string esc(const char* name) { return get(c_.escaped(name), std::string()); }
  void skip(const char* name, int count = 1) {
    if (failed()) return;
    auto s = c_.skip(name, count);
    if (!s) error_ = std::move(s).error();
  }
  std::string_view view(const char* name) { return get(c_.text(name), std::string_view()); }
  int i32(const char* name) { return get(c_.int32(name), 0); }
  std::int64_t i64(const char* name) { return get(c_.int64(name), std::int64_t{0}); }
  double d(const char* name) { return get(c_.dbl(name), 0.0); }
  std::optional<double> du(const char* name) {
    return get(c_.dbl_unset(name), std::optional<double>());
  }
  std::optional<double> dec(const char* name) {
    return get(c_.decimal(name), std::optional<double>());
  }
  bool b(const char* name) { return get(c_.boolean(name), false); }
  // A count of repeated groups; negative counts are malformed.
  int count(const char* name) {
    const int n = i32(name);
    if (n < 0 && !failed()) {
      error_ = TwsError::make(TwsError::Kind::Protocol, std::string("negative count ") + name);
      return 0;
    }
    return n;
  }

 private:
  template <class T>
  T get(TwsResult<T> r, T fallback) {
    if (failed()) return fallback;
    if (!r) {
      error_ = std::move(r).error();
      return fallback;
    }
    return std::move(*r);
  }

  FieldCursor c_;
  std::optional<TwsError> error_;
};

template <class T>
TwsResult<IncomingMessage> finish(Fields& f, T message, const char* name) {
  if (f.failed()) return std::move(f).take_error(name);
  return IncomingMessage(std::move(message));
}

TwsResult<IncomingMessage> decode_error(Fields& f) {
  ErrorMessage m;
  f.skip("version");
  m.id = f.i32("id");
  m.code = f.i32("code");
  m.message = f.esc("message");
  // Servers below 166 end here; keep the error rather than lose it.
  if (!f.at_end()) m.advanced_order_reject_json = f.esc("advancedOrderRejectJson");
  return finish(f, std::move(m), "ERR_MSG");
}

TwsResult<IncomingMessage> decode_position(Fields& f) {
  Position m;
  f.skip("version");
  m.account = f.str("account");
  m.contract.con_id = f.i64("conId");
  m.contract.symbol = f.str("symbol");
  m.contract.sec_type = f.str("secType");
  m.contract.last_trade_date_or_contract_month = f.str("lastTradeDateOrContractMonth");
  m.contract.strike = f.d("strike");
  m.contract.right = f.str("right");
  m.contract.multiplier = f.str("multiplier");
  m.contract.exchange = f.str("exchange");
  m.contract.currency = f.str("currency");
  m.contract.local_symbol = f.str("localSymbol");
  m.contract.trading_class = f.str("tradingClass");
  m.position = f.dec("position");
  m.avg_cost = f.d("avgCost");
  return finish(f, std::move(m), "POSITION_DATA");
}

TwsResult<IncomingMessage> decode_order_status(Fields& f) {
  OrderStatus m;
  m.order_id = f.i32("orderId");
  m.status = f.str("status");
  m.filled = f.dec("filled");
  m.remaining = f.dec("remaining");
  m.avg_fill_price = f.d("avgFillPrice");
  m.perm_id = f.i64("permId");
  m.parent_id = f.i32("parentId");
  m.last_fill_price = f.d("lastFillPrice");
  m.client_id = f.i32("clientId");
  m.why_held = f.str("whyHeld");
  m.mkt_cap_price = f.d("mktCapPrice");
  return finish(f, std::move(m), "ORDER_STATUS");
}

// One order condition (inside the conditions block).
void skip_condition(Fields& f, bool& unknown) {
  const int type = f.i32("conditionType");
  f.skip("conjunction");
  switch (type) {
    case 1:  // price
      f.skip("isMore");
      f.skip("value");
      f.i64("conId");
      f.skip("exchange");
      f.i32("triggerMethod");
      break;
    case 3:  // time
    case 4:  // margin
      f.skip("isMore");
      f.skip("value");
      break;
    case 5:  // execution
      f.skip("secType", 3);
      break;
    case 6:  // volume
    case 7:  // percent change
      f.skip("isMore");
      f.skip("value");
      f.i64("conId");
      f.skip("exchange");
      break;
    default:
      if (!f.failed()) unknown = true;
  }
}

TwsResult<IncomingMessage> decode_open_order(Fields& f) {
  OpenOrder m;
  Order& o = m.order;
  Contract& c = m.contract;
  o.order_id = f.i32("orderId");
  c.con_id = f.i64("conId");
  c.symbol = f.str("symbol");
  c.sec_type = f.str("secType");
  c.last_trade_date_or_contract_month = f.str("lastTradeDateOrContractMonth");
  c.strike = f.d("strike");
  c.right = f.str("right");
  c.multiplier = f.str("multiplier");
  c.exchange = f.str("exchange");
  c.currency = f.str("currency");
  c.local_symbol = f.str("localSymbol");
  c.trading_class = f.str("tradingClass");
  o.action = f.str("action");
  o.total_quantity = f.dec("totalQuantity");
  o.order_type = f.str("orderType");
  o.lmt_price = f.du("lmtPrice");
  o.aux_price = f.du("auxPrice");
  o.tif = f.str("tif");
  o.oca_group = f.str("ocaGroup");
  o.account = f.str("account");
  o.open_close = f.str("openClose");
  o.origin = f.i32("origin");
  o.order_ref = f.str("orderRef");
  o.client_id = f.i32("clientId");
  o.perm_id = f.i64("permId");
  o.outside_rth = f.b("outsideRth");
  o.hidden = f.b("hidden");
  f.skip("discretionaryAmt");
  o.good_after_time = f.str("goodAfterTime");
  f.skip("sharesAllocation");
  f.skip("faGroup..faProfile", 4);
  o.model_code = f.str("modelCode");
  o.good_till_date = f.str("goodTillDate");
  f.skip("rule80A..stockRangeUpper", 12);
  f.skip("displaySize..nbboPriceCap", 9);
  o.parent_id = f.i32("parentId");
  f.skip("triggerMethod..volatilityType", 3);
  const std::string_view delta_neutral_type = f.view("deltaNeutralOrderType");
  f.skip("deltaNeutralAuxPrice");
  if (!delta_neutral_type.empty()) {  // "None" is not empty: TWS sends it
    f.i64("deltaNeutralConId");
    f.skip("deltaNeutralSettlingFirm..DesignatedLocation", 7);
  }
  f.skip("continuousUpdate..comboLegsDescrip", 7);
  const int combo_legs = f.count("comboLegsCount");
  for (int i = 0; i < combo_legs && !f.failed(); ++i) f.skip("comboLeg", 8);
  const int order_combo_legs = f.count("orderComboLegsCount");
  for (int i = 0; i < order_combo_legs && !f.failed(); ++i) f.skip("orderComboLegPrice");
  const int smart_params = f.count("smartComboRoutingParamsCount");
  for (int i = 0; i < smart_params && !f.failed(); ++i) f.skip("smartComboRoutingParam", 2);
  f.skip("scaleInitLevelSize..scaleSubsLevelSize", 2);
  const auto scale_increment = f.du("scalePriceIncrement");
  if (scale_increment && *scale_increment > 0) f.skip("scale block", 7);
  if (!f.view("hedgeType").empty()) f.skip("hedgeParam");
  f.skip("optOutSmartRouting..notHeld", 4);
  if (f.b("deltaNeutralContractPresent")) f.skip("deltaNeutralContract", 3);
  if (!f.view("algoStrategy").empty()) {
    const int params = f.count("algoParamsCount");
    for (int i = 0; i < params && !f.failed(); ++i) f.skip("algoParam", 2);
  }
  f.skip("solicited..whatIf", 2);
  OrderState& s = m.state;
  s.status = f.str("status");
  s.init_margin_before = f.str("initMarginBefore");
  s.maint_margin_before = f.str("maintMarginBefore");
  s.equity_with_loan_before = f.str("equityWithLoanBefore");
  s.init_margin_change = f.str("initMarginChange");
  s.maint_margin_change = f.str("maintMarginChange");
  s.equity_with_loan_change = f.str("equityWithLoanChange");
  s.init_margin_after = f.str("initMarginAfter");
  s.maint_margin_after = f.str("maintMarginAfter");
  s.equity_with_loan_after = f.str("equityWithLoanAfter");
  s.commission = f.du("commission");
  s.min_commission = f.du("minCommission");
  s.max_commission = f.du("maxCommission");
  s.commission_currency = f.str("commissionCurrency");
  s.warning_text = f.str("warningText");
  f.skip("randomizeSize..randomizePrice", 2);
  if (o.order_type == "PEG BENCH" || o.order_type == "PEGBENCH") f.skip("peg bench block", 5);
  const int conditions = f.count("conditionsCount");
  bool unknown_condition = false;
  for (int i = 0; i < conditions && !f.failed() && !unknown_condition; ++i) {
    skip_condition(f, unknown_condition);
  }
  if (unknown_condition) {
    return TwsError::make(TwsError::Kind::Protocol, "OPEN_ORDER: unknown order condition type");
  }
  if (conditions > 0) f.skip("conditionsIgnoreRth..conditionsCancelOrder", 2);
  f.skip("adjustedOrderType..midOffsetAtHalf", 24);
  return finish(f, std::move(m), "OPEN_ORDER");
}

TwsResult<IncomingMessage> decode_execution(Fields& f) {
  Execution m;
  m.req_id = f.i32("reqId");
  m.order_id = f.i32("orderId");
  m.contract.con_id = f.i64("conId");
  m.contract.symbol = f.str("symbol");
  m.contract.sec_type = f.str("secType");
  m.contract.last_trade_date_or_contract_month = f.str("lastTradeDateOrContractMonth");
  m.contract.strike = f.d("strike");
  m.contract.right = f.str("right");
  m.contract.multiplier = f.str("multiplier");
  m.contract.exchange = f.str("exchange");
  m.contract.currency = f.str("currency");
  m.contract.local_symbol = f.str("localSymbol");
  m.contract.trading_class = f.str("tradingClass");
  m.exec_id = f.str("execId");
  m.time = f.str("time");
  m.account = f.str("account");
  m.exchange = f.str("executionExchange");
  m.side = f.str("side");
  m.shares = f.dec("shares");
  m.price = f.d("price");
  m.perm_id = f.i64("permId");
  m.client_id = f.i32("clientId");
  m.liquidation = f.i32("liquidation");
  m.cum_qty = f.dec("cumQty");
  m.avg_price = f.d("avgPrice");
  m.order_ref = f.str("orderRef");
  m.ev_rule = f.str("evRule");
  m.ev_multiplier = f.du("evMultiplier");
  m.model_code = f.str("modelCode");
  m.last_liquidity = f.i32("lastLiquidity");
  return finish(f, std::move(m), "EXECUTION_DATA");
}

TwsResult<IncomingMessage> decode_commission(Fields& f) {
  CommissionReport m;
  f.skip("version");
  m.exec_id = f.str("execId");
  m.commission = f.d("commission");
  m.currency = f.str("currency");
  m.realized_pnl = f.du("realizedPNL");
  m.yield = f.du("yield");
  m.yield_redemption_date = f.i32("yieldRedemptionDate");
  return finish(f, std::move(m), "COMMISSION_REPORT");
}

TwsResult<IncomingMessage> decode_contract_data(Fields& f) {
  ContractDetails m;
  Contract& c = m.contract;
  m.req_id = f.i32("reqId");
  c.symbol = f.str("symbol");
  c.sec_type = f.str("secType");
  c.last_trade_date_or_contract_month = f.str("lastTradeDateOrContractMonth");
  c.strike = f.d("strike");
  c.right = f.str("right");
  c.exchange = f.str("exchange");
  c.currency = f.str("currency");
  c.local_symbol = f.str("localSymbol");
  m.market_name = f.str("marketName");
  c.trading_class = f.str("tradingClass");
  c.con_id = f.i64("conId");
  m.min_tick = f.d("minTick");
  c.multiplier = f.str("multiplier");
  m.order_types = f.str("orderTypes");
  m.valid_exchanges = f.str("validExchanges");
  m.price_magnifier = f.i32("priceMagnifier");
  m.under_con_id = f.i64("underConId");
  m.long_name = f.esc("longName");
  c.primary_exchange = f.str("primaryExchange");
  m.contract_month = f.str("contractMonth");
  m.industry = f.str("industry");
  m.category = f.str("category");
  m.subcategory = f.str("subcategory");
  m.time_zone_id = f.str("timeZoneId");
  m.trading_hours = f.str("tradingHours");
  m.liquid_hours = f.str("liquidHours");
  m.ev_rule = f.str("evRule");
  m.ev_multiplier = f.du("evMultiplier");
  const int sec_ids = f.count("secIdListCount");
  for (int i = 0; i < sec_ids && !f.failed(); ++i) {
    std::string tag = f.str("secIdTag");
    std::string value = f.str("secIdValue");
    m.sec_id_list.emplace_back(std::move(tag), std::move(value));
  }
  m.agg_group = f.i32("aggGroup");
  m.under_symbol = f.str("underSymbol");
  m.under_sec_type = f.str("underSecType");
  m.market_rule_ids = f.str("marketRuleIds");
  m.real_expiration_date = f.str("realExpirationDate");
  m.stock_type = f.str("stockType");
  m.min_size = f.dec("minSize");
  m.size_increment = f.dec("sizeIncrement");
  m.suggested_size_increment = f.dec("suggestedSizeIncrement");
  return finish(f, std::move(m), "CONTRACT_DATA");
}

TwsResult<IncomingMessage> decode_symbol_samples(Fields& f) {
  SymbolSamples m;
  m.req_id = f.i32("reqId");
  const int n = f.count("count");
  for (int i = 0; i < n && !f.failed(); ++i) {
    ContractDescription d;
    d.contract.con_id = f.i64("conId");
    d.contract.symbol = f.str("symbol");
    d.contract.sec_type = f.str("secType");
    d.contract.primary_exchange = f.str("primaryExchange");
    d.contract.currency = f.str("currency");
    const int derivatives = f.count("derivativeSecTypesCount");
    for (int k = 0; k < derivatives && !f.failed(); ++k) {
      d.derivative_sec_types.push_back(f.str("derivativeSecType"));
    }
    d.contract.description = f.str("description");
    d.contract.issuer_id = f.str("issuerId");
    if (!f.failed()) m.descriptions.push_back(std::move(d));
  }
  return finish(f, std::move(m), "SYMBOL_SAMPLES");
}

}  // namespace

bool ErrorMessage::is_notice() const {
  if (code >= 2100 && code <= 2199) return true;
  switch (code) {
    case 105:
    case 165:
    case 329:
    case 399:
    case 404:
    case 434:
    case 492:
    case 1100:
    case 1101:
    case 1102:
    case 10167:
      return true;
    default:
      return false;
  }
}

TwsResult<IncomingMessage> decode_message(std::string_view payload) {
  Fields f(payload);
  const int id = f.i32("message id");
  if (f.failed()) return std::move(f).take_error("message");
  switch (id) {
    case in::kErrMsg:
      return decode_error(f);
    case in::kManagedAccts: {
      f.skip("version");
      const std::string_view list = f.view("accountsList");
      return finish(f, ManagedAccounts{split_list(list, ',')}, "MANAGED_ACCTS");
    }
    case in::kNextValidId: {
      f.skip("version");
      NextValidId m;
      m.order_id = f.i32("orderId");
      return finish(f, m, "NEXT_VALID_ID");
    }
    case in::kAccountSummary: {
      AccountSummaryRow m;
      f.skip("version");
      m.req_id = f.i32("reqId");
      m.account = f.str("account");
      m.tag = f.str("tag");
      m.value = f.str("value");
      m.currency = f.str("currency");
      return finish(f, std::move(m), "ACCOUNT_SUMMARY");
    }
    case in::kAccountSummaryEnd: {
      f.skip("version");
      AccountSummaryEnd m;
      m.req_id = f.i32("reqId");
      return finish(f, m, "ACCOUNT_SUMMARY_END");
    }
    case in::kPositionData:
      return decode_position(f);
    case in::kPositionEnd:
      return IncomingMessage(PositionEnd{});
    case in::kOrderStatus:
      return decode_order_status(f);
    case in::kOpenOrder:
      return decode_open_order(f);
    case in::kOpenOrderEnd:
      return IncomingMessage(OpenOrderEnd{});
    case in::kExecutionData:
      return decode_execution(f);
    case in::kCommissionReport:
      return decode_commission(f);
    case in::kPnl: {
      Pnl m;
      m.req_id = f.i32("reqId");
      m.daily_pnl = f.du("dailyPnL");
      m.unrealized_pnl = f.du("unrealizedPnL");
      m.realized_pnl = f.du("realizedPnL");
      return finish(f, m, "PNL");
    }
    case in::kContractData:
      return decode_contract_data(f);
    case in::kContractDataEnd: {
      f.skip("version");
      ContractDataEnd m;
      m.req_id = f.i32("reqId");
      return finish(f, m, "CONTRACT_DATA_END");
    }
    case in::kSymbolSamples:
      return decode_symbol_samples(f);
    default:
      return IncomingMessage(UnknownMessage{id});
  }
}

std::optional<ServerHello> decode_server_hello(std::string_view payload) {
  const auto fields = split_fields(payload);
  if (fields.size() != 2) return std::nullopt;
  const auto version = parse_int(fields[0]);
  if (!version || fields[0].empty() || *version < -2147483647 || *version > 2147483647) {
    return std::nullopt;
  }
  return ServerHello{static_cast<int>(*version), valid_utf8_or_replaced(fields[1])};
}

std::vector<std::string> split_list(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.push_back(valid_utf8_or_replaced(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

Contract Contract::stock(std::string symbol, std::string exchange, std::string currency) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}

}  // namespace lodestar::tws
