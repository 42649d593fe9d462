// Incoming messages at server version 176. Only the fields the client uses
// are converted; the others are walked past by count, except the fields
// that decide the layout (counts, block switches), which must be numbers.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "field_text.hpp"
#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"
#include "utf8.hpp"

namespace lodestar::tws {

namespace {

// A cursor that keeps the first error and then hands out defaults, so a
// decoder reads straight through and checks once at the end. Loops over
// counts stop at the first error, and every iteration consumes a field, so
// an absurd count cannot run long. Kept inline (not FieldCursor) because it
// is the hot path of every incoming message.
class Fields {
 public:
  explicit Fields(std::string_view payload) : rest_(payload) {}

  bool failed() const { return error_.has_value(); }
  TwsError take_error(const char* message) && {
    error_->text = std::string(message) + ": " + error_->text;
    return std::move(*error_);
  }
  bool at_end() const { return rest_.empty(); }

  // After a failure fields are still consumed; their values are ignored.
  std::string_view view(const char* name) {
    bool ascii;
    return view(name, ascii);
  }
  // The same, telling whether the field is plain ASCII (found in the same
  // pass, so text fields need no second scan).
  std::string_view view(const char* name, bool& ascii) {
    // Fields are short: a plain scan beats a library search per field.
    const char* const begin = rest_.data();
    const char* const end = begin + rest_.size();
    const char* p = begin;
    unsigned char any = 0;
    while (p < end && *p != '\0') any |= static_cast<unsigned char>(*p++);
    ascii = any < 0x80;
    if (p == end) [[unlikely]] {
      rest_ = {};
      missing(name);
      return {};
    }
    const auto n = static_cast<std::size_t>(p - begin);
    rest_.remove_prefix(n + 1);
    return std::string_view(begin, n);
  }

  // Text fields are written into their place (no temporaries).
  void str(std::string& dst, const char* name) {
    bool ascii;
    const std::string_view v = view(name, ascii);
    assign(dst, v, ascii);
  }
  void esc(std::string& dst, const char* name) {
    bool ascii;
    const std::string_view v = view(name, ascii);
    if (v.find('\\') == std::string_view::npos) {
      assign(dst, v, ascii);
    } else {
      dst = unescape_text(v);
    }
  }
  // A what-if margin text: the unset-double marker becomes empty.
  void margin(std::string& dst, const char* name) {
    bool ascii;
    const std::string_view v = view(name, ascii);
    if (v == "1.7976931348623157E308") {
      dst.clear();
    } else {
      assign(dst, v, ascii);
    }
  }
  std::string str(const char* name) {
    std::string out;
    str(out, name);
    return out;
  }
  static void assign(std::string& dst, std::string_view v, bool ascii) {
    if (ascii) {
      // Decoders fill fresh records: appending to an empty string is the
      // cheapest copy the library offers.
      dst.clear();
      dst.append(v.data(), v.size());
    } else {
      dst = valid_utf8_or_replaced(v);
    }
  }

  // Walks past `count` fields whose values are not used. Counts the NULs of
  // eight bytes at a time (exact zero-byte test, no false hits), and only
  // looks byte by byte at the word where the last one falls.
  void skip(const char* name, int count = 1) {
    const char* p = rest_.data();
    const char* const end = p + rest_.size();
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    while (count > 0 && end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
      const int n = std::popcount(zeros);
      if (n >= count) break;
      count -= n;
      p += 8;
    }
    while (count > 0 && p < end) {
      if (*p++ == '\0') --count;
    }
    rest_.remove_prefix(static_cast<std::size_t>(p - rest_.data()));
    if (count > 0) missing(name);
  }
  std::int64_t i64(const char* name) {
    const std::string_view v = view(name);
    auto n = field_text::to_int(v);
    if (!n) return not_a_number(name, v), 0;
    return *n;
  }
  int i32(const char* name) {
    const std::string_view v = view(name);
    auto n = field_text::to_int(v);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
      return not_a_number(name, v), 0;
    }
    return static_cast<int>(*n);
  }
  double d(const char* name) {
    const std::string_view v = view(name);
    auto x = field_text::to_double(v);
    if (!x) return not_a_number(name, v), 0.0;
    return *x;
  }
  std::optional<double> du(const char* name) {
    const std::string_view v = view(name);
    if (v.empty()) return std::nullopt;
    auto x = field_text::to_double(v);
    if (!x) return not_a_number(name, v), std::nullopt;
    if (*x >= kUnsetDouble) return std::nullopt;
    return x;
  }
  std::optional<double> dec(const char* name) {
    const std::string_view v = view(name);
    if (field_text::unset_decimal_text(v)) return std::nullopt;
    auto x = field_text::to_double(v);
    if (!x) return not_a_number(name, v), std::nullopt;
    if (*x >= kUnsetDouble) return std::nullopt;
    return x;
  }
  bool b(const char* name) { return i64(name) > 0; }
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
  [[gnu::noinline]] void missing(const char* name) {
    if (failed()) return;
    error_ = TwsError::make(TwsError::Kind::Protocol, std::string("missing field ") + name);
  }
  [[gnu::noinline]] void not_a_number(const char* name, std::string_view text) {
    if (failed()) return;
    constexpr std::size_t kShown = 40;
    std::string shown = valid_utf8_or_replaced(text.substr(0, kShown));
    if (text.size() > kShown) shown += "...";
    error_ = TwsError::make(TwsError::Kind::Protocol,
                            std::string("field ") + name + " is not a number: \"" + shown + "\"");
  }

  std::string_view rest_;
  std::optional<TwsError> error_;
};

TwsStatus done(Fields& f, const char* name) {
  if (f.failed()) return std::move(f).take_error(name);
  return {};
}

TwsStatus decode_error(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<ErrorMessage>();
  f.skip("version");
  m.id = f.i32("id");
  m.code = f.i32("code");
  f.esc(m.message, "message");
  // Servers below 166 end here; keep the error rather than lose it.
  if (!f.at_end()) f.esc(m.advanced_order_reject_json, "advancedOrderRejectJson");
  return done(f, "ERR_MSG");
}

TwsStatus decode_position(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<Position>();
  f.skip("version");
  f.str(m.account, "account");
  m.contract.con_id = f.i64("conId");
  f.str(m.contract.symbol, "symbol");
  f.str(m.contract.sec_type, "secType");
  f.str(m.contract.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
  m.contract.strike = f.d("strike");
  f.str(m.contract.right, "right");
  f.str(m.contract.multiplier, "multiplier");
  f.str(m.contract.exchange, "exchange");
  f.str(m.contract.currency, "currency");
  f.str(m.contract.local_symbol, "localSymbol");
  f.str(m.contract.trading_class, "tradingClass");
  m.position = f.dec("position");
  m.avg_cost = f.d("avgCost");
  return done(f, "POSITION_DATA");
}

TwsStatus decode_order_status(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<OrderStatus>();
  m.order_id = f.i32("orderId");
  f.str(m.status, "status");
  m.filled = f.dec("filled");
  m.remaining = f.dec("remaining");
  m.avg_fill_price = f.d("avgFillPrice");
  m.perm_id = f.i64("permId");
  m.parent_id = f.i32("parentId");
  m.last_fill_price = f.d("lastFillPrice");
  m.client_id = f.i32("clientId");
  f.str(m.why_held, "whyHeld");
  m.mkt_cap_price = f.d("mktCapPrice");
  return done(f, "ORDER_STATUS");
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

TwsStatus decode_open_order(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<OpenOrder>();
  Order& o = m.order;
  Contract& c = m.contract;
  o.order_id = f.i32("orderId");
  c.con_id = f.i64("conId");
  f.str(c.symbol, "symbol");
  f.str(c.sec_type, "secType");
  f.str(c.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
  c.strike = f.d("strike");
  f.str(c.right, "right");
  f.str(c.multiplier, "multiplier");
  f.str(c.exchange, "exchange");
  f.str(c.currency, "currency");
  f.str(c.local_symbol, "localSymbol");
  f.str(c.trading_class, "tradingClass");
  f.str(o.action, "action");
  o.total_quantity = f.dec("totalQuantity");
  f.str(o.order_type, "orderType");
  o.lmt_price = f.du("lmtPrice");
  o.aux_price = f.du("auxPrice");
  f.str(o.tif, "tif");
  f.str(o.oca_group, "ocaGroup");
  f.str(o.account, "account");
  f.str(o.open_close, "openClose");
  o.origin = f.i32("origin");
  f.str(o.order_ref, "orderRef");
  o.client_id = f.i32("clientId");
  o.perm_id = f.i64("permId");
  o.outside_rth = f.b("outsideRth");
  o.hidden = f.b("hidden");
  f.skip("discretionaryAmt");
  f.str(o.good_after_time, "goodAfterTime");
  f.skip("sharesAllocation");
  f.skip("faGroup..faProfile", 4);
  f.str(o.model_code, "modelCode");
  f.str(o.good_till_date, "goodTillDate");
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
  f.str(s.status, "status");
  f.margin(s.init_margin_before, "initMarginBefore");
  f.margin(s.maint_margin_before, "maintMarginBefore");
  f.margin(s.equity_with_loan_before, "equityWithLoanBefore");
  f.margin(s.init_margin_change, "initMarginChange");
  f.margin(s.maint_margin_change, "maintMarginChange");
  f.margin(s.equity_with_loan_change, "equityWithLoanChange");
  f.margin(s.init_margin_after, "initMarginAfter");
  f.margin(s.maint_margin_after, "maintMarginAfter");
  f.margin(s.equity_with_loan_after, "equityWithLoanAfter");
  s.commission = f.du("commission");
  s.min_commission = f.du("minCommission");
  s.max_commission = f.du("maxCommission");
  f.str(s.commission_currency, "commissionCurrency");
  f.str(s.warning_text, "warningText");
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
  return done(f, "OPEN_ORDER");
}

TwsStatus decode_execution(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<Execution>();
  m.req_id = f.i32("reqId");
  m.order_id = f.i32("orderId");
  m.contract.con_id = f.i64("conId");
  f.str(m.contract.symbol, "symbol");
  f.str(m.contract.sec_type, "secType");
  f.str(m.contract.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
  m.contract.strike = f.d("strike");
  f.str(m.contract.right, "right");
  f.str(m.contract.multiplier, "multiplier");
  f.str(m.contract.exchange, "exchange");
  f.str(m.contract.currency, "currency");
  f.str(m.contract.local_symbol, "localSymbol");
  f.str(m.contract.trading_class, "tradingClass");
  f.str(m.exec_id, "execId");
  f.str(m.time, "time");
  f.str(m.account, "account");
  f.str(m.exchange, "executionExchange");
  f.str(m.side, "side");
  m.shares = f.dec("shares");
  m.price = f.d("price");
  m.perm_id = f.i64("permId");
  m.client_id = f.i32("clientId");
  m.liquidation = f.i32("liquidation");
  m.cum_qty = f.dec("cumQty");
  m.avg_price = f.d("avgPrice");
  f.str(m.order_ref, "orderRef");
  f.str(m.ev_rule, "evRule");
  m.ev_multiplier = f.du("evMultiplier");
  f.str(m.model_code, "modelCode");
  m.last_liquidity = f.i32("lastLiquidity");
  return done(f, "EXECUTION_DATA");
}

TwsStatus decode_commission(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<CommissionReport>();
  f.skip("version");
  f.str(m.exec_id, "execId");
  m.commission = f.d("commission");
  f.str(m.currency, "currency");
  m.realized_pnl = f.du("realizedPNL");
  m.yield = f.du("yield");
  m.yield_redemption_date = f.i32("yieldRedemptionDate");
  return done(f, "COMMISSION_REPORT");
}

TwsStatus decode_contract_data(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<ContractDetails>();
  Contract& c = m.contract;
  m.req_id = f.i32("reqId");
  f.str(c.symbol, "symbol");
  f.str(c.sec_type, "secType");
  f.str(c.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
  c.strike = f.d("strike");
  f.str(c.right, "right");
  f.str(c.exchange, "exchange");
  f.str(c.currency, "currency");
  f.str(c.local_symbol, "localSymbol");
  f.str(m.market_name, "marketName");
  f.str(c.trading_class, "tradingClass");
  c.con_id = f.i64("conId");
  m.min_tick = f.d("minTick");
  f.str(c.multiplier, "multiplier");
  f.str(m.order_types, "orderTypes");
  f.str(m.valid_exchanges, "validExchanges");
  m.price_magnifier = f.i32("priceMagnifier");
  m.under_con_id = f.i64("underConId");
  f.esc(m.long_name, "longName");
  f.str(c.primary_exchange, "primaryExchange");
  f.str(m.contract_month, "contractMonth");
  f.str(m.industry, "industry");
  f.str(m.category, "category");
  f.str(m.subcategory, "subcategory");
  f.str(m.time_zone_id, "timeZoneId");
  f.str(m.trading_hours, "tradingHours");
  f.str(m.liquid_hours, "liquidHours");
  f.str(m.ev_rule, "evRule");
  m.ev_multiplier = f.du("evMultiplier");
  const int sec_ids = f.count("secIdListCount");
  for (int i = 0; i < sec_ids && !f.failed(); ++i) {
    std::string tag = f.str("secIdTag");
    std::string value = f.str("secIdValue");
    m.sec_id_list.emplace_back(std::move(tag), std::move(value));
  }
  m.agg_group = f.i32("aggGroup");
  f.str(m.under_symbol, "underSymbol");
  f.str(m.under_sec_type, "underSecType");
  f.str(m.market_rule_ids, "marketRuleIds");
  f.str(m.real_expiration_date, "realExpirationDate");
  f.str(m.stock_type, "stockType");
  m.min_size = f.dec("minSize");
  m.size_increment = f.dec("sizeIncrement");
  m.suggested_size_increment = f.dec("suggestedSizeIncrement");
  return done(f, "CONTRACT_DATA");
}

TwsStatus decode_symbol_samples(Fields& f, IncomingMessage& out) {
  auto& m = out.emplace<SymbolSamples>();
  m.req_id = f.i32("reqId");
  const int n = f.count("count");
  for (int i = 0; i < n && !f.failed(); ++i) {
    ContractDescription d;
    d.contract.con_id = f.i64("conId");
    f.str(d.contract.symbol, "symbol");
    f.str(d.contract.sec_type, "secType");
    f.str(d.contract.primary_exchange, "primaryExchange");
    f.str(d.contract.currency, "currency");
    const int derivatives = f.count("derivativeSecTypesCount");
    for (int k = 0; k < derivatives && !f.failed(); ++k) {
      d.derivative_sec_types.push_back(f.str("derivativeSecType"));
    }
    f.str(d.contract.description, "description");
    f.str(d.contract.issuer_id, "issuerId");
    if (!f.failed()) m.descriptions.push_back(std::move(d));
  }
  return done(f, "SYMBOL_SAMPLES");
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

namespace {

TwsStatus decode_small(Fields& f, int id, IncomingMessage& out) {
  switch (id) {
    case in::kManagedAccts: {
      f.skip("version");
      const std::string_view list = f.view("accountsList");
      out.emplace<ManagedAccounts>().accounts = split_list(list, ',');
      return done(f, "MANAGED_ACCTS");
    }
    case in::kNextValidId:
      f.skip("version");
      out.emplace<NextValidId>().order_id = f.i32("orderId");
      return done(f, "NEXT_VALID_ID");
    case in::kAccountSummary: {
      auto& m = out.emplace<AccountSummaryRow>();
      f.skip("version");
      m.req_id = f.i32("reqId");
      f.str(m.account, "account");
      f.str(m.tag, "tag");
      f.str(m.value, "value");
      f.str(m.currency, "currency");
      return done(f, "ACCOUNT_SUMMARY");
    }
    case in::kAccountSummaryEnd:
      f.skip("version");
      out.emplace<AccountSummaryEnd>().req_id = f.i32("reqId");
      return done(f, "ACCOUNT_SUMMARY_END");
    case in::kPositionEnd:
      out.emplace<PositionEnd>();
      return {};
    case in::kOpenOrderEnd:
      out.emplace<OpenOrderEnd>();
      return {};
    case in::kPnl: {
      auto& m = out.emplace<Pnl>();
      m.req_id = f.i32("reqId");
      m.daily_pnl = f.du("dailyPnL");
      m.unrealized_pnl = f.du("unrealizedPnL");
      m.realized_pnl = f.du("realizedPnL");
      return done(f, "PNL");
    }
    case in::kContractDataEnd:
      f.skip("version");
      out.emplace<ContractDataEnd>().req_id = f.i32("reqId");
      return done(f, "CONTRACT_DATA_END");
    default:
      out.emplace<UnknownMessage>().message_id = id;
      return {};
  }
}

TwsStatus decode_into(Fields& f, int id, IncomingMessage& out) {
  switch (id) {
    case in::kErrMsg:
      return decode_error(f, out);
    case in::kPositionData:
      return decode_position(f, out);
    case in::kOrderStatus:
      return decode_order_status(f, out);
    case in::kOpenOrder:
      return decode_open_order(f, out);
    case in::kExecutionData:
      return decode_execution(f, out);
    case in::kCommissionReport:
      return decode_commission(f, out);
    case in::kContractData:
      return decode_contract_data(f, out);
    case in::kSymbolSamples:
      return decode_symbol_samples(f, out);
    default:
      return decode_small(f, id, out);
  }
}

}  // namespace

TwsResult<IncomingMessage> decode_message(std::string_view payload) {
  // One object returned on every path, so it is built in place.
  TwsResult<IncomingMessage> result{IncomingMessage()};
  Fields f(payload);
  const int id = f.i32("message id");
  if (f.failed()) {
    result = std::move(f).take_error("message");
  } else if (auto s = decode_into(f, id, result.value()); !s) {
    result = std::move(s).error();
  }
  return result;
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
