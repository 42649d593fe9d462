// Incoming messages at server version 176. Only the fields the client uses
// are converted; the others are walked past by count, except the fields
// that decide the layout (counts, block switches), which must be numbers.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "field_text.hpp"
#include "lodestar/base/utf8.hpp"
#include "lodestar/tws/codes.hpp"
#include "lodestar/tws/messages.hpp"
#include "lodestar/tws/wire.hpp"

namespace lodestar::tws {

namespace {

// Inlined into every decoder: a field read is a few instructions, and the
// cursor stays in registers (nothing takes its address).
#define LODESTAR_TWS_HOT [[gnu::always_inline]] inline

// What a decoder found wrong, kept as plain values until it is reported.
enum class Fault { None, Missing, NotANumber, NegativeCount };

// The text of the first error, prefixed with the message name. Takes plain
// values, not the cursor, so no decoder's cursor ever leaves its registers.
[[gnu::noinline]] TwsError fault_error(const char* message, Fault fault, const char* name,
                                       std::string_view text) {
  std::string out = message;
  switch (fault) {
    case Fault::Missing:
      out += ": missing field ";
      out += name;
      break;
    case Fault::NegativeCount:
      out += ": negative count ";
      out += name;
      break;
    case Fault::NotANumber:
    case Fault::None: {
      constexpr std::size_t kShown = 40;
      out += ": field ";
      out += name;
      out += " is not a number: \"";
      out += base::utf8_lossy(text.substr(0, kShown));
      if (text.size() > kShown) out += "...";
      out += '"';
      break;
    }
  }
  return TwsError::make(TwsError::Kind::Protocol, std::move(out));
}

// A cursor that keeps the first error and then hands out defaults, so a
// decoder reads straight through and checks once at the end. Loops over
// counts stop at the first error, and every iteration consumes a field, so
// an absurd count cannot run long. Kept apart from FieldCursor because it is
// the hot path of every incoming message: each decoder holds its own, and the
// error is kept as plain values (what failed, on which field) whose text is
// written only when the decoder reports it.
class Fields {
 public:
  explicit Fields(std::string_view payload)
      : at_(payload.data()), end_(payload.data() + payload.size()), wide_(payload.size() >= 8) {}

  LODESTAR_TWS_HOT bool failed() const { return fault_ != Fault::None; }
  LODESTAR_TWS_HOT bool at_end() const { return at_ == end_; }
  LODESTAR_TWS_HOT std::string_view rest() const {
    return {at_, static_cast<std::size_t>(end_ - at_)};
  }

  // The first error, prefixed with the message name.
  LODESTAR_TWS_HOT TwsError error(const char* message) const {
    return fault_error(message, fault_, fault_name_, fault_text_);
  }

  // One field as read: its text, and when it is short, the word that holds
  // it (numbers are read from the word without another look at memory).
  struct Field {
    std::string_view text;
    std::uint64_t word = 0;  // the field's bytes first, then its NUL
    bool in_word = false;    // 1..7 bytes, all in `word`
    bool ascii = true;
  };

  // After a failure fields are still consumed; their values are ignored.
  LODESTAR_TWS_HOT std::string_view view(const char* name) { return next(name).text; }

  // The next field. Fields are short: one word usually holds the whole field
  // and its NUL; whether the field is plain ASCII is found in the same pass,
  // so text fields need no second scan.
  LODESTAR_TWS_HOT Field next(const char* name) {
    const char* const begin = at_;
    const auto left = static_cast<std::size_t>(end_ - begin);
    if constexpr (std::endian::native == std::endian::little) {
      if (left >= 8 || (left > 0 && wide_)) [[likely]] {
        std::uint64_t word;
        std::uint64_t zeros;
        if (left >= 8) [[likely]] {
          word = load_word(begin);
          zeros = zero_bytes(word);
        } else {
          // Near the end: the payload's last word, moved down so that it
          // starts with the field (the zeros shifted in are not NULs).
          word = load_word(end_ - 8) >> (8 * (8 - left));
          zeros = zero_bytes(word) & field_text::low_bytes(static_cast<unsigned>(left));
        }
        if (zeros != 0) [[likely]] {
          const auto n = static_cast<unsigned>(__builtin_ctzll(zeros)) >> 3;
          at_ = begin + n + 1;
          const std::uint64_t bytes = word & field_text::low_bytes(n);
          return Field{std::string_view(begin, n), word, n > 0,
                       (bytes & 0x8080808080808080ULL) == 0};
        }
        if (left < 8) return ended(name);
        return long_field(name, begin, find_nul(begin + 8, end_, word));
      }
    }
    return long_field(name, begin, find_nul(begin, end_, 0));
  }
  // The same as a plain view with its ASCII flag.
  LODESTAR_TWS_HOT std::string_view view(const char* name, bool& ascii) {
    const Field f = next(name);
    ascii = f.ascii;
    return f.text;
  }

  // Text fields are written into their place (no temporaries).
  LODESTAR_TWS_HOT void str(std::string& dst, const char* name) {
    bool ascii;
    const std::string_view v = view(name, ascii);
    assign(dst, v, ascii);
  }
  LODESTAR_TWS_HOT void esc(std::string& dst, const char* name) {
    bool ascii;
    const std::string_view v = view(name, ascii);
    if (v.find('\\') == std::string_view::npos) {
      assign(dst, v, ascii);
    } else {
      assign_unescaped(dst, v);
    }
  }
  // A what-if margin text: the unset-double marker becomes empty. Outside
  // what-if orders every margin field is that marker: matched with its NUL
  // in one comparison before any scan.
  LODESTAR_TWS_HOT void margin(std::string& dst, const char* name) {
    if (at_unset_double()) {
      at_ += kUnsetText.size() + 1;
      dst.clear();
      return;
    }
    bool ascii;
    const std::string_view v = view(name, ascii);
    if (v == kUnsetText) {
      dst.clear();
    } else {
      assign(dst, v, ascii);
    }
  }
  LODESTAR_TWS_HOT std::string str(const char* name) {
    std::string out;
    str(out, name);
    return out;
  }
  LODESTAR_TWS_HOT static void assign(std::string& dst, std::string_view v, bool ascii) {
    if (ascii) [[likely]] {
      // Decoders fill fresh records: an empty field leaves the string as it
      // is, and appending to an empty string is the cheapest copy the
      // library offers.
      dst.clear();
      if (!v.empty()) dst.append(v.data(), v.size());
    } else {
      assign_replaced(dst, v);
    }
  }
  [[gnu::noinline]] static void assign_replaced(std::string& dst, std::string_view v) {
    dst = base::utf8_lossy(v);
  }
  [[gnu::noinline]] static void assign_unescaped(std::string& dst, std::string_view v) {
    dst = unescape_text(v);
  }

  // Walks past `count` fields whose values are not used. Counts the NULs of
  // eight bytes at a time, and only looks byte by byte at the word where the
  // last one falls.
  LODESTAR_TWS_HOT void skip(const char* name, int count = 1) {
    const char* p = at_;
    while (count > 0 && end_ - p >= 8) {
      const int n = nul_count(zero_bytes(load_word(p)));
      if (n >= count) break;
      count -= n;
      p += 8;
    }
    while (count > 0 && p < end_) {
      if (*p++ == '\0') --count;
    }
    at_ = p;
    if (count > 0) missing(name);
  }
  LODESTAR_TWS_HOT std::int64_t i64(const char* name) {
    const Field v = next(name);
    std::int64_t n;
    if (!read(v, n)) [[unlikely]] {
      not_a_number(name, v.text);
      return 0;
    }
    return n;
  }
  LODESTAR_TWS_HOT int i32(const char* name) {
    const Field v = next(name);
    std::int64_t n;
    if (!read(v, n) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        [[unlikely]] {
      not_a_number(name, v.text);
      return 0;
    }
    return static_cast<int>(n);
  }
  LODESTAR_TWS_HOT double d(const char* name) {
    if (at_unset_double()) {  // parses to DBL_MAX, kept as written
      at_ += kUnsetText.size() + 1;
      return kUnsetDouble;
    }
    const Field v = next(name);
    double x;
    if (!read(v, x)) [[unlikely]] {
      not_a_number(name, v.text);
      return 0.0;
    }
    return x;
  }
  LODESTAR_TWS_HOT std::optional<double> du(const char* name) {
    if (at_unset_double()) {
      at_ += kUnsetText.size() + 1;
      return std::nullopt;
    }
    const Field v = next(name);
    if (v.text.empty()) return std::nullopt;
    double x;
    if (!read(v, x)) [[unlikely]] {
      not_a_number(name, v.text);
      return std::nullopt;
    }
    if (x >= kUnsetDouble) return std::nullopt;
    return x;
  }
  LODESTAR_TWS_HOT std::optional<double> dec(const char* name) {
    const Field v = next(name);
    if (field_text::unset_decimal_text(v.text)) return std::nullopt;
    double x;
    if (!read(v, x)) [[unlikely]] {
      not_a_number(name, v.text);
      return std::nullopt;
    }
    if (x >= kUnsetDouble) return std::nullopt;
    return x;
  }
  LODESTAR_TWS_HOT bool b(const char* name) { return i64(name) > 0; }
  // A count of repeated groups; negative counts are malformed.
  LODESTAR_TWS_HOT int count(const char* name) {
    const int n = i32(name);
    if (n < 0 && !failed()) [[unlikely]] {
      fail(Fault::NegativeCount, name);
      return 0;
    }
    return n;
  }

 private:
  // Where a field longer than one word ends: its NUL (or the payload's end
  // when there is none), and its bytes OR-ed together.
  struct Scan {
    const char* nul;
    std::uint64_t bits;
  };

  // How TWS writes DBL_MAX, its unset marker.
  static constexpr std::string_view kUnsetText = "1.7976931348623157E308";

  LODESTAR_TWS_HOT static std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  // The top bit of every zero byte of `word`, nothing else (exact: no carry
  // crosses a byte, unlike the shorter test that flags bytes after a zero).
  LODESTAR_TWS_HOT static std::uint64_t zero_bytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
  }
  // The number of bits zero_bytes set. A multiply rather than std::popcount,
  // which is a library call unless the build targets a CPU with POPCNT.
  LODESTAR_TWS_HOT static int nul_count(std::uint64_t zeros) {
    return static_cast<int>(((zeros >> 7) * 0x0101010101010101ULL) >> 56);
  }
  LODESTAR_TWS_HOT Field ended(const char* name) {
    at_ = end_;
    missing(name);
    return Field{};
  }
  LODESTAR_TWS_HOT Field long_field(const char* name, const char* begin, Scan scan) {
    if (scan.nul == end_) [[unlikely]]
      return ended(name);
    at_ = scan.nul + 1;
    return Field{std::string_view(begin, static_cast<std::size_t>(scan.nul - begin)), 0, false,
                 (scan.bits & 0x8080808080808080ULL) == 0};
  }
  // Out of line: the short path of next() serves most fields.
  [[gnu::noinline]] static Scan find_nul(const char* p, const char* end, std::uint64_t bits) {
    if constexpr (std::endian::native == std::endian::little) {
      while (end - p >= 8) {
        const std::uint64_t word = load_word(p);
        const std::uint64_t zeros = zero_bytes(word);
        if (zeros != 0) {
          const auto n = static_cast<unsigned>(__builtin_ctzll(zeros)) >> 3;
          return Scan{p + n, bits | (word & field_text::low_bytes(n))};
        }
        bits |= word;
        p += 8;
      }
    }
    while (p < end && *p != '\0') bits |= static_cast<unsigned char>(*p++);
    return Scan{p, bits};
  }

  // Numbers: from the word when the field is short, else from the text.
  LODESTAR_TWS_HOT static bool read(const Field& v, std::int64_t& out) {
    if (v.text.empty()) return out = 0, true;
    if (v.in_word && field_text::word_int(v.word, static_cast<unsigned>(v.text.size()), out)) {
      return true;
    }
    return read_text(v.text, out);
  }
  LODESTAR_TWS_HOT static bool read(const Field& v, double& out) {
    if (v.text.empty()) return out = 0, true;
    if (v.in_word && field_text::word_double(v.word, static_cast<unsigned>(v.text.size()), out)) {
      return true;
    }
    return read_text(v.text, out);
  }
  [[gnu::noinline]] static bool read_text(std::string_view text, std::int64_t& out) {
    if constexpr (std::endian::native == std::endian::little) {
      if (text.size() >= 8 && text.size() <= 15 && field_text::long_digits(text, out)) return true;
    }
    return field_text::read_int(text, out);
  }
  [[gnu::noinline]] static bool read_text(std::string_view text, double& out) {
    return field_text::read_double(text, out);
  }
  // The next field is the unset-double marker (the marker and its NUL).
  LODESTAR_TWS_HOT bool at_unset_double() const {
    static constexpr char kField[] = "1.7976931348623157E308";  // with its NUL
    return static_cast<std::size_t>(end_ - at_) >= sizeof kField &&
           std::memcmp(at_, kField, sizeof kField) == 0;
  }

  LODESTAR_TWS_HOT void fail(Fault fault, const char* name, std::string_view text = {}) {
    if (failed()) return;
    fault_ = fault;
    fault_name_ = name;
    fault_text_ = text;
  }
  LODESTAR_TWS_HOT void missing(const char* name) { fail(Fault::Missing, name); }
  LODESTAR_TWS_HOT void not_a_number(const char* name, std::string_view text) {
    fail(Fault::NotANumber, name, text);
  }

  const char* at_;
  const char* end_;
  bool wide_;  // the payload holds a whole word: its last fields are read from its last word
  Fault fault_ = Fault::None;
  const char* fault_name_ = nullptr;
  std::string_view fault_text_;  // the field that is not a number (in the payload)
};

LODESTAR_TWS_HOT TwsStatus done(const Fields& f, const char* name) {
  if (f.failed()) [[unlikely]]
    return f.error(name);
  return {};
}

TwsStatus decode_error(std::string_view body, IncomingMessage& out) {
  Fields f(body);
  auto& m = out.emplace<ErrorMessage>();
  f.skip("version");
  m.id = f.i32("id");
  m.code = f.i32("code");
  f.esc(m.message, "message");
  // Servers below 166 end here; keep the error rather than lose it.
  if (!f.at_end()) f.esc(m.advanced_order_reject_json, "advancedOrderRejectJson");
  return done(f, "ERR_MSG");
}

TwsStatus decode_position(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

TwsStatus decode_order_status(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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
LODESTAR_TWS_HOT void skip_condition(Fields& f, bool& unknown) {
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

TwsStatus decode_open_order(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

TwsStatus decode_execution(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

TwsStatus decode_commission(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

TwsStatus decode_contract_data(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

TwsStatus decode_symbol_samples(std::string_view body, IncomingMessage& out) {
  Fields f(body);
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

// ---- Market data ----

TwsStatus decode_tick_price(std::string_view body, IncomingMessage& out) {
  Fields f(body);
  auto& m = out.emplace<TickPrice>();
  f.skip("version");
  m.req_id = f.i32("reqId");
  m.tick_type = f.i32("tickType");
  m.price = f.d("price");
  m.size = f.dec("size");
  m.attr_mask = f.i32("attrMask");
  return done(f, "TICK_PRICE");
}

TwsStatus decode_tick_size(std::string_view body, IncomingMessage& out) {
  Fields f(body);
  auto& m = out.emplace<TickSize>();
  f.skip("version");
  m.req_id = f.i32("reqId");
  m.tick_type = f.i32("tickType");
  m.size = f.dec("size");
  return done(f, "TICK_SIZE");
}

TwsStatus decode_market_depth(std::string_view body, bool l2, IncomingMessage& out) {
  Fields f(body);
  auto& m = out.emplace<MarketDepth>();
  m.l2 = l2;
  f.skip("version");
  m.req_id = f.i32("reqId");
  m.position = f.i32("position");
  if (l2) f.str(m.market_maker, "marketMaker");
  m.operation = f.i32("operation");
  m.side = f.i32("side");
  m.price = f.d("price");
  m.size = f.dec("size");
  if (l2) m.is_smart_depth = f.b("isSmartDepth");
  return done(f, l2 ? "MARKET_DEPTH_L2" : "MARKET_DEPTH");
}

TwsStatus decode_tick_by_tick(std::string_view body, IncomingMessage& out) {
  Fields f(body);
  auto& m = out.emplace<TickByTick>();
  m.req_id = f.i32("reqId");
  m.tick_type = f.i32("tickType");
  m.time = f.i64("time");
  switch (m.tick_type) {
    case 1:
    case 2:
      m.price = f.d("price");
      m.size = f.dec("size");
      m.mask = f.i32("mask");
      f.str(m.exchange, "exchange");
      f.str(m.special_conditions, "specialConditions");
      break;
    case 3:
      m.bid_price = f.d("bidPrice");
      m.ask_price = f.d("askPrice");
      m.bid_size = f.dec("bidSize");
      m.ask_size = f.dec("askSize");
      m.mask = f.i32("mask");
      break;
    case 4:
      m.mid_point = f.d("midPoint");
      break;
    default:  // 0 (none) and types added later carry nothing we read
      break;
  }
  return done(f, "TICK_BY_TICK");
}

}  // namespace

bool ErrorMessage::is_notice() const {
  return is_notice_code(code);
}

bool ErrorMessage::is_market_data_notice() const {
  switch (code) {
    case 300:    // cancel of an id TWS no longer knows
    case 310:    // the same for depth
    case 317:    // depth reset: empty the book, data follows
    case 10090:  // part of the data not subscribed
    case 10091:  // part of the data without API entitlement
      return true;
    default:
      return is_notice();
  }
}

namespace {

TwsStatus decode_small(std::string_view body, int id, IncomingMessage& out) {
  Fields f(body);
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
    case in::kExecutionDataEnd:
      f.skip("version");
      out.emplace<ExecutionDataEnd>().req_id = f.i32("reqId");
      return done(f, "EXECUTION_DATA_END");
    case in::kContractDataEnd:
      f.skip("version");
      out.emplace<ContractDataEnd>().req_id = f.i32("reqId");
      return done(f, "CONTRACT_DATA_END");
    case in::kTickString: {
      auto& m = out.emplace<TickString>();
      f.skip("version");
      m.req_id = f.i32("reqId");
      m.tick_type = f.i32("tickType");
      f.esc(m.value, "value");
      return done(f, "TICK_STRING");
    }
    case in::kTickGeneric: {
      auto& m = out.emplace<TickGeneric>();
      f.skip("version");
      m.req_id = f.i32("reqId");
      m.tick_type = f.i32("tickType");
      m.value = f.d("value");
      return done(f, "TICK_GENERIC");
    }
    case in::kTickReqParams: {
      auto& m = out.emplace<TickReqParams>();
      m.req_id = f.i32("reqId");
      m.min_tick = f.d("minTick");
      f.str(m.bbo_exchange, "bboExchange");
      m.snapshot_permissions = f.i32("snapshotPermissions");
      return done(f, "TICK_REQ_PARAMS");
    }
    case in::kMarketDataType: {
      auto& m = out.emplace<MarketDataType>();
      f.skip("version");
      m.req_id = f.i32("reqId");
      m.type = f.i32("marketDataType");
      return done(f, "MARKET_DATA_TYPE");
    }
    default:
      out.emplace<UnknownMessage>().message_id = id;
      return {};
  }
}

TwsStatus decode_into(std::string_view body, int id, IncomingMessage& out) {
  switch (id) {
    case in::kTickPrice:
      return decode_tick_price(body, out);
    case in::kTickSize:
      return decode_tick_size(body, out);
    case in::kMarketDepth:
      return decode_market_depth(body, false, out);
    case in::kMarketDepthL2:
      return decode_market_depth(body, true, out);
    case in::kTickByTick:
      return decode_tick_by_tick(body, out);
    case in::kErrMsg:
      return decode_error(body, out);
    case in::kPositionData:
      return decode_position(body, out);
    case in::kOrderStatus:
      return decode_order_status(body, out);
    case in::kOpenOrder:
      return decode_open_order(body, out);
    case in::kExecutionData:
      return decode_execution(body, out);
    case in::kCommissionReport:
      return decode_commission(body, out);
    case in::kContractData:
      return decode_contract_data(body, out);
    case in::kSymbolSamples:
      return decode_symbol_samples(body, out);
    default:
      return decode_small(body, id, out);
  }
}

}  // namespace

#undef LODESTAR_TWS_HOT

TwsResult<IncomingMessage> decode_message(std::string_view payload) {
  // One object returned on every path, so it is built in place.
  TwsResult<IncomingMessage> result{IncomingMessage()};
  Fields f(payload);
  const int id = f.i32("message id");
  if (f.failed()) {
    result = f.error("message");
  } else if (auto s = decode_into(f.rest(), id, result.value()); !s) {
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
  return ServerHello{static_cast<int>(*version), base::utf8_lossy(fields[1])};
}

int live_tick_type(int tick_type) {
  switch (tick_type) {
    case 66:
      return 1;  // bid
    case 67:
      return 2;  // ask
    case 68:
      return 4;  // last
    case 69:
      return 0;  // bid size
    case 70:
      return 3;  // ask size
    case 71:
      return 5;  // last size
    case 72:
      return 6;  // high
    case 73:
      return 7;  // low
    case 74:
      return 8;  // volume
    case 75:
      return 9;  // close
    case 76:
      return 14;  // open
    case 88:
      return 45;  // last trade time
    case 90:
      return 49;  // halted
    default:
      return tick_type;
  }
}

std::vector<std::string> split_list(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.push_back(base::utf8_lossy(text.substr(pos, end - pos)));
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
