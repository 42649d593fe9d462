/*
 * Implements the guard. check_order takes the order out of a request: a modify's new values, a new
 * order, or nothing for any other request. It lets exits through and otherwise runs a Check, which
 * tries the rules in RiskRule order and stops at the first refusal, filling a RiskVerdict with the
 * rule, the offending value and the limit. refusal_text turns that verdict into the message line.
 * exposure_of gives the symbol's net position and working-order count for the current account, and
 * RecentOrders::record keeps the sent orders that the duplicate rule reads, dropping those older
 * than its keep time.
 */
#include "trading/risk_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "view/format.hpp"

namespace lodestar::tui {

namespace {

// Binary noise must not refuse an order exactly at its limit (3 x 0.1).
bool above(double value, double limit) {
  // The slack grows with the limit: at a limit of 0.3 it is 1e-9, enough to let 3 x 0.1 through;
  // at a limit of 50 000 it is 5e-5. A value exactly at its limit therefore passes.
  return value > limit + 1e-9 * std::max(1.0, std::fabs(limit));
}

// Zero, negative, NaN and infinite prices count as no price at all, so a broken quote leads to a
// no-quote refusal rather than a wrong number.
bool usable(const std::optional<double>& price) {
  return price && std::isfinite(*price) && *price > 0;
}

// Both spellings of cancelled are listed; an order whose status matches any entry is no longer
// counted as working.
bool is_final_status(const std::string& status) {
  static constexpr std::array<std::string_view, 6> kFinal{"FILLED",   "CANCELLED", "CANCELED",
                                                          "REJECTED", "EXPIRED",   "DONE_FOR_DAY"};
  return std::find(kFinal.begin(), kFinal.end(), status) != kFinal.end();
}

// Records without an account belong to every account, as on the screen.
bool of_account(const std::optional<std::string>& owner, const std::string* current) {
  // With no current account, every record counts.
  return !owner || current == nullptr || *owner == *current;
}

bool is_buy(std::string_view side) {
  return side == "BUY";
}

// The side of the quote a buy or sell is measured against (the far side).
std::optional<double> inside_of(const PriceQuote* quote, bool buy) {
  if (quote == nullptr) return std::nullopt;
  const std::optional<double>& side = buy ? quote->ask : quote->bid;
  if (!usable(side)) return std::nullopt;
  return side;
}

// One evaluation of one order. It holds references to the input, the order and the settings, so it
// lives only for the call in check_order.
class Check {
 public:
  // `replaces`: the order is already working (a modify in place), so it is
  // not one more open order.
  Check(const RiskInput& in, const PlaceOrder& order, bool replaces = false)
      : in_(in), order_(order), rules_(in.settings), buy_(is_buy(order.side)), replaces_(replaces) {
    // Set before any rule runs, so refusal_text can name the bid or ask and format prices
    // whichever rule refuses.
    verdict_.buy = buy_;
    verdict_.price_decimals = order.price_decimals;
  }

  RiskVerdict run() {
    // The || short-circuits: the first refusing rule wins and later rules never run, so the
    // verdict carries that rule's numbers only.
    if (loss_limit() || quantity() || value() || position() || open_orders() || band() ||
        duplicate()) {
      return verdict_;
    }
    // A pass returns a fresh verdict, dropping buy and price_decimals; passed() looks only at the
    // rule.
    return RiskVerdict{};
  }

 private:
  // Returns true so each rule can end with return refuse(...) inside the chain in run().
  bool refuse(RiskRule rule, double value, double limit) {
    verdict_.rule = rule;
    verdict_.value = value;
    verdict_.limit = limit;
    return true;
  }
  // Value and limit stay zero here; refusal_text checks no_quote and prints the missing side
  // instead of numbers.
  bool refuse_no_quote(RiskRule rule) {
    verdict_.no_quote = true;
    return refuse(rule, 0, 0);
  }

  // A lock-out holds until New York midnight; the P/L itself locks too, so
  // an order placed before the lock is written is refused all the same.
  bool loss_limit() {
    if (in_.lock != nullptr && in_force(*in_.lock, in_.now_ms)) {
      return refuse(RiskRule::DailyLossLimit, in_.lock->day_pl, in_.lock->limit);
    }
    if (!rules_.daily_loss_limit || !in_.day_pl) return false;
    // No tolerance here: with a limit of 500, a day P/L of -500.00 refuses, while -499.99 passes.
    if (*in_.day_pl > -*rules_.daily_loss_limit) return false;
    return refuse(RiskRule::DailyLossLimit, *in_.day_pl, *rules_.daily_loss_limit);
  }

  bool quantity() {
    if (!rules_.max_order_quantity || !above(order_.quantity, *rules_.max_order_quantity)) {
      return false;
    }
    return refuse(RiskRule::MaxOrderQuantity, order_.quantity, *rules_.max_order_quantity);
  }

  // Quantity x its limit price (a stop market's stop price); a market order
  // at the far side of the quote.
  bool value() {
    if (!rules_.max_order_value) return false;
    // Limit price first, then stop price, then the far side of the quote. A market buy of 400 with
    // an ask of 150 is valued at 60 000 and refused against a limit of 50 000.
    std::optional<double> price = order_.limit_price;
    if (!usable(price)) price = order_.stop_price;
    if (!usable(price)) price = inside_of(in_.quote, buy_);
    // An order with no usable price and no usable far side is refused rather than passed unvalued.
    if (!price) return refuse_no_quote(RiskRule::MaxOrderValue);
    const double value = order_.quantity * *price;
    if (!above(value, *rules_.max_order_value)) return false;
    return refuse(RiskRule::MaxOrderValue, value, *rules_.max_order_value);
  }

  bool position() {
    if (!rules_.max_position) return false;
    // Measured on the absolute position after the fill: long 450 buying 100 gives 550, over a 500
    // limit, and short 450 selling 100 gives |-550|, refused alike.
    const double after = in_.exposure.position + (buy_ ? order_.quantity : -order_.quantity);
    if (!above(std::fabs(after), *rules_.max_position)) return false;
    return refuse(RiskRule::MaxPosition, std::fabs(after), *rules_.max_position);
  }

  bool open_orders() {
    if (!rules_.max_open_orders || replaces_) return false;
    // With 3 orders working and a limit of 3, this order would be the 4th, and the message reads
    // "4 > 3".
    const auto nth = static_cast<std::int64_t>(in_.exposure.working_orders) + 1;
    if (nth <= *rules_.max_open_orders) return false;
    return refuse(RiskRule::MaxOpenOrders, static_cast<double>(nth),
                  static_cast<double>(*rules_.max_open_orders));
  }

  // The limit and the stop price, each against the inside; a market order
  // has no price to misplace.
  bool band() {
    // Only a market order has neither price.
    if (!order_.limit_price && !order_.stop_price) return false;
    const std::optional<double> inside = inside_of(in_.quote, buy_);
    if (!inside) {
      // The limit price is named when there is one, else the stop price.
      verdict_.price = order_.limit_price ? *order_.limit_price : *order_.stop_price;
      return refuse_no_quote(RiskRule::PriceBand);
    }
    // The limit is checked before the stop; the first one out of the band refuses.
    for (const std::optional<double>& price : {order_.limit_price, order_.stop_price}) {
      if (!price) continue;
      // Measured as a percentage of the inside: a buy limit of 106 against an ask of 100 is 6%,
      // and it is refused when the band is 5.
      const double percent = std::fabs(*price - *inside) / *inside * 100.0;
      if (!above(percent, rules_.band_percent())) continue;
      verdict_.inside = inside;
      verdict_.price = *price;
      return refuse(RiskRule::PriceBand, percent, rules_.band_percent());
    }
    return false;
  }

  bool duplicate() {
    const std::int64_t window = rules_.duplicate_window();
    // A window of zero or less turns the rule off.
    if (window <= 0) return false;
    for (auto it = in_.recent.rbegin(); it != in_.recent.rend(); ++it) {
      const std::int64_t ago = in_.now_ms - it->at_ms;
      if (ago >= window) break;  // oldest first: the rest are older still
      // The comparison is exact: any difference in quantity or price makes a different order. Time
      // in force and account are not compared.
      if (it->symbol == order_.symbol && it->side == order_.side &&
          it->quantity == order_.quantity && it->order_type == order_.order_type &&
          it->limit_price == order_.limit_price && it->stop_price == order_.stop_price) {
        // A sent time later than now_ms is reported as 0 ms ago.
        return refuse(RiskRule::DuplicateWindow,
                      static_cast<double>(std::max<std::int64_t>(0, ago)),
                      static_cast<double>(window));
      }
    }
    return false;
  }

  const RiskInput& in_;
  const PlaceOrder& order_;
  const RiskSettings& rules_;
  const bool buy_;
  const bool replaces_;
  RiskVerdict verdict_;
};

}  // namespace

const char* rule_key(RiskRule rule) {
  switch (rule) {
    case RiskRule::None:
      return "";
    case RiskRule::DailyLossLimit:
      return "daily_loss_limit";
    case RiskRule::MaxOrderQuantity:
      return "max_order_quantity";
    case RiskRule::MaxOrderValue:
      return "max_order_value";
    case RiskRule::MaxPosition:
      return "max_position";
    case RiskRule::MaxOpenOrders:
      return "max_open_orders";
    case RiskRule::PriceBand:
      return "price_band_percent";
    case RiskRule::DuplicateWindow:
      return "duplicate_window_ms";
  }
  // Reached only for a value outside the enum's named cases.
  return "";
}

// Adds up every position record of the symbol, skipping quantities that are missing or not finite.
// An order counts as working unless its final flag is set or its status is final; an order with
// neither counts.
Exposure exposure_of(const AppState& state, std::string_view symbol) {
  const std::string* current = state.current_account ? &state.current_account->id : nullptr;
  Exposure out;
  for (const Position& p : state.positions) {
    if (p.symbol != symbol || !of_account(p.account_id, current)) continue;
    if (p.quantity && std::isfinite(*p.quantity)) out.position += *p.quantity;
  }
  for (const Order& o : state.orders) {
    if (o.instrument != symbol || !of_account(o.account, current)) continue;
    if (o.final_status.value_or(false) || (o.status && is_final_status(*o.status))) continue;
    ++out.working_orders;
  }
  return out;
}

// Drops the leading entries aged keep_ms_ or more. This relies on the vector staying oldest first.
// With a keep of 60 000 at now 100 000, an entry sent at 30 000 goes, while one sent at 50 000 and
// everything after it stays.
void RecentOrders::record(const PlaceOrder& order, std::int64_t now_ms) {
  const auto stale = std::find_if(sent_.begin(), sent_.end(),
                                  [&](const SentOrder& s) { return now_ms - s.at_ms < keep_ms_; });
  sent_.erase(sent_.begin(), stale);
  sent_.push_back({order.symbol, order.side, order.quantity, order.order_type, order.limit_price,
                   order.stop_price, now_ms});
}

bool is_exit(const PlaceOrder& order, double position) {
  // A flat position has nothing to reduce. A quantity that is not above zero, NaN included, is
  // never an exit.
  if (position == 0 || !(order.quantity > 0)) return false;
  const bool reduces = is_buy(order.side) ? position < 0 : position > 0;
  // Long 200: selling 200 is an exit, while selling 201 is not, since it would open a short of 1.
  return reduces && !above(order.quantity, std::fabs(position));
}

RiskVerdict check_order(const RiskInput& input) {
  // A modified order at its new values, as a new one would be.
  if (const auto* modify = std::get_if<ModifyOrder>(&input.request)) {
    // A modify that only reduces passes whole; otherwise replaces=true keeps the open-orders rule
    // from counting it twice.
    if (is_exit(modify->order, input.exposure.position)) return RiskVerdict{};
    return Check(input, modify->order, true).run();
  }
  const auto* order = std::get_if<PlaceOrder>(&input.request);
  // Cancels and the platform's close only ever take risk off.
  if (order == nullptr || is_exit(*order, input.exposure.position)) return RiskVerdict{};
  return Check(input, *order).run();
}

std::string refusal_text(const RiskVerdict& v) {
  const char* key = rule_key(v.rule);
  const char* side = v.buy ? "ask" : "bid";
  // Price decimals come from the order, so a band refusal prints prices as the order carries them.
  const int d = v.price_decimals;
  switch (v.rule) {
    case RiskRule::None:
      return "";
    case RiskRule::DailyLossLimit:
      return fmt::format("{}: locked, day P/L {} (limit {})", key, format_signed(v.value, 2),
                         format_limit(v.limit));
    case RiskRule::MaxOrderQuantity:
    case RiskRule::MaxPosition:
      return fmt::format("{}: {} > {}", key, format_size(v.value), format_size(v.limit));
    case RiskRule::MaxOrderValue:
      if (v.no_quote) return fmt::format("{}: no {} to value a market order", key, side);
      return fmt::format("{}: {} > {}", key, format_number(v.value, 2), format_number(v.limit, 2));
    case RiskRule::MaxOpenOrders:
      return fmt::format("{}: {} > {}", key, format_number(v.value, 0), format_number(v.limit, 0));
    case RiskRule::PriceBand:
      if (v.no_quote) {
        return fmt::format("{}: no {} to measure {} against", key, side, format_number(v.price, d));
      }
      return fmt::format("{}: {}% > {}% ({} against the {} {})", key, format_number(v.value, 2),
                         format_number(v.limit, 2), format_number(v.price, d), side,
                         format_number(v.inside, d));
    case RiskRule::DuplicateWindow:
      return fmt::format("{}: the same order went out {} ms ago (window {})", key,
                         format_number(v.value, 0), format_number(v.limit, 0));
  }
  return "";
}

}  // namespace lodestar::tui
