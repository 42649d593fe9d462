/*
 * Works the order ticket as plain changes to a Ticket value. open_ticket fills it and prefills
 * prices from the quote, and the key functions move focus along kOrder, skipping prices the type
 * does not use, cycle the choice fields and edit the three text fields. The typing flag makes the
 * first key replace a field's text, and limit_typed and stop_typed stop a change of side from
 * overwriting a price the trader entered. check_ticket parses the texts into a PlaceOrder or into
 * errors per field, and review_lines hands a checked order to confirmation_lines.
 */
#include "trading/ticket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace lodestar::tui {

namespace {

// The focus order that next_field and previous_field walk, wrapping at both ends.
constexpr std::array<TicketField, 6> kOrder{TicketField::Side,      TicketField::Quantity,
                                            TicketField::Type,      TicketField::LimitPrice,
                                            TicketField::StopPrice, TicketField::TimeInForce};

// Only the three typed fields have a text; null makes typing and backspace ignore the choice
// fields.
std::string* text_of(Ticket& t, TicketField f) {
  switch (f) {
    case TicketField::Quantity:
      return &t.quantity;
    case TicketField::LimitPrice:
      return &t.limit_price;
    case TicketField::StopPrice:
      return &t.stop_price;
    default:
      return nullptr;
  }
}

bool uses_limit(std::string_view type) {
  return type == "LIMIT" || type == "STOP_LIMIT";
}
bool uses_stop(std::string_view type) {
  return type == "STOP_MARKET" || type == "STOP_LIMIT";
}

int price_decimals(const Ticket& t) {
  // At least two decimals, even for a coarser price increment.
  return std::max(2, decimals_of(t.increments.price));
}

std::string price_text(double price, int decimals) {
  return fmt::format("{:.{}f}", price, decimals);
}

std::string number(double v) {
  return fmt::format("{}", v);
}

std::optional<double> usable(const std::optional<double>& v) {
  // Unlike the guard's usable, this returns the value, so a bad bid or ask is stored as none.
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

// A plain decimal as typed: an optional "-", digits, at most one ".". Nothing
// else (no exponent, no "inf", no spaces) reads as a number.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  // A leading "-" is let through so that "-5" reaches check_ticket's "must be above 0" instead of
  // "not a number". A "+" is refused by the scan.
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  int dots = 0;
  int seen = 0;
  for (char c : digits) {
    if (c == '.') {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++seen;
    } else {
      return std::nullopt;
    }
  }
  // "." alone and "1.2.3" both fail here, before from_chars sees them.
  if (seen == 0 || dots > 1) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool on_step(double value, double step) {
  // The tolerance is relative to the value, so binary noise in a typed price does not reject it as
  // off the step.
  return std::fabs(round_down_to(value, step) - value) <= 1e-9 * std::max(1.0, std::fabs(value));
}

template <class List>
std::string cycled(const List& list, std::string_view current, int direction) {
  const auto n = static_cast<int>(list.size());
  int at = 0;
  for (int i = 0; i < n; ++i) {
    // A current value not in the list leaves at = 0, so cycling starts from the first entry.
    if (list[static_cast<std::size_t>(i)] == current) at = i;
  }
  // C++ % keeps the sign, hence + n: from index 0 with direction -1 in a list of 4, (-1 % 4 + 4) %
  // 4 is 3, the last entry.
  const int next = ((at + direction) % n + n) % n;
  return std::string(list[static_cast<std::size_t>(next)]);
}

}  // namespace

std::optional<std::string> TicketVerdict::error_of(TicketField field) const {
  for (const TicketError& e : errors) {
    if (e.field == field) return e.text;
  }
  return std::nullopt;
}

Ticket open_ticket(std::string account, std::string symbol, const PriceQuote* quote,
                   Increments increments, std::optional<double> quantity,
                   std::optional<TicketPosition> position) {
  Ticket t;
  t.account = std::move(account);
  t.symbol = std::move(symbol);
  t.increments = increments;
  t.position = std::move(position);
  if (quote != nullptr) {
    t.bid = usable(quote->bid);
    t.ask = usable(quote->ask);
  }
  // An absent, zero, negative or NaN quantity falls back to one quantity increment.
  const double q = quantity && *quantity > 0 ? *quantity : increments.quantity;
  t.quantity = number(q);
  prefill_prices(t);
  return t;
}

void prefill_prices(Ticket& t) {
  const bool buy = t.side == "BUY";
  // A buy prefills from the ask and a sell from the bid; with no usable side, the untyped prices
  // are left empty, and check_ticket reports them as "required".
  const std::optional<double> from = buy ? t.ask : t.bid;
  const double step = t.increments.price;
  const int d = price_decimals(t);
  if (!t.limit_typed) {
    t.limit_price =
        from ? price_text(buy ? round_down_to(*from, step) : round_up_to(*from, step), d) : "";
  }
  if (!t.stop_typed) {
    t.stop_price =
        from ? price_text(buy ? round_up_to(*from, step) : round_down_to(*from, step), d) : "";
  }
}

bool field_used(const Ticket& t, TicketField field) {
  if (field == TicketField::LimitPrice) return uses_limit(t.order_type);
  if (field == TicketField::StopPrice) return uses_stop(t.order_type);
  return true;
}

namespace {
void step_field(Ticket& t, int direction) {
  // Side, quantity, type and time in force are always used, so the n tries always find a field.
  // Clearing typing makes the next key replace the new field's text.
  const auto n = static_cast<int>(kOrder.size());
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (kOrder[static_cast<std::size_t>(i)] == t.field) at = i;
  }
  for (int k = 0; k < n; ++k) {
    at = ((at + direction) % n + n) % n;
    if (field_used(t, kOrder[static_cast<std::size_t>(at)])) break;
  }
  t.field = kOrder[static_cast<std::size_t>(at)];
  t.typing = false;
}
}  // namespace

void next_field(Ticket& t) {
  step_field(t, 1);
}

void previous_field(Ticket& t) {
  step_field(t, -1);
}

void set_side(Ticket& t, std::string side) {
  // An unchanged side does not re-prefill.
  if (t.side == side) return;
  t.side = std::move(side);
  prefill_prices(t);
}

void cycle_choice(Ticket& t, int direction) {
  switch (t.field) {
    case TicketField::Side:
      // The side flips whatever the direction.
      set_side(t, t.side == "BUY" ? "SELL" : "BUY");
      break;
    case TicketField::Type:
      // A change of type leaves the prices as they are.
      t.order_type = cycled(kTicketTypes, t.order_type, direction);
      break;
    case TicketField::TimeInForce:
      t.time_in_force = cycled(kTicketTifs, t.time_in_force, direction);
      break;
    default:
      break;
  }
}

void type_char(Ticket& t, char c) {
  std::string* text = text_of(t, t.field);
  if (text == nullptr) return;
  const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-';
  // A refused key, or a text already 24 characters long, leaves the field alone, prefilled text
  // included.
  if (!allowed || text->size() >= 24) return;
  if (!t.typing) text->clear();
  t.typing = true;
  // Marking the price typed keeps later side changes from re-prefilling it.
  if (t.field == TicketField::LimitPrice) t.limit_typed = true;
  if (t.field == TicketField::StopPrice) t.stop_typed = true;
  text->push_back(c);
}

void backspace(Ticket& t) {
  std::string* text = text_of(t, t.field);
  if (text == nullptr || text->empty()) return;
  // After a backspace, further keys append to the shortened text instead of replacing it.
  t.typing = true;
  if (t.field == TicketField::LimitPrice) t.limit_typed = true;
  if (t.field == TicketField::StopPrice) t.stop_typed = true;
  text->pop_back();
}

TicketVerdict check_ticket(const Ticket& t) {
  TicketVerdict v;
  // Errors are gathered for every field rather than stopping at the first.
  const auto fail = [&v](TicketField f, std::string text) {
    v.errors.push_back({f, std::move(text)});
  };
  // At most one error per field: required, then parsed, then positive, then on its increment.
  // Prices are held to the price increment too.
  const auto positive = [&](TicketField f, const std::string& text,
                            double step) -> std::optional<double> {
    if (text.empty()) {
      fail(f, "required");
      return std::nullopt;
    }
    const std::optional<double> value = parse_decimal(text);
    if (!value) {
      fail(f, "not a number");
      return std::nullopt;
    }
    if (!(*value > 0)) {
      fail(f, "must be above 0");
      return std::nullopt;
    }
    if (!on_step(*value, step)) {
      fail(f, "not a multiple of " + number(step));
      return std::nullopt;
    }
    return value;
  };

  const bool buy = t.side == "BUY";
  const std::optional<double> quantity =
      positive(TicketField::Quantity, t.quantity, t.increments.quantity);
  std::optional<double> limit;
  std::optional<double> stop;
  // Prices the type does not use are never parsed, so leftover text in a MARKET ticket does not
  // matter.
  if (uses_limit(t.order_type)) {
    limit = positive(TicketField::LimitPrice, t.limit_price, t.increments.price);
  }
  if (uses_stop(t.order_type)) {
    stop = positive(TicketField::StopPrice, t.stop_price, t.increments.price);
    const int d = price_decimals(t);
    // A stop on the wrong side of the market would trigger at once.
    if (stop && buy && t.ask && *stop < *t.ask) {
      stop.reset();
      fail(TicketField::StopPrice,
           "a buy stop must be at or above the ask " + price_text(*t.ask, d));
    } else if (stop && !buy && t.bid && *stop > *t.bid) {
      stop.reset();
      fail(TicketField::StopPrice,
           "a sell stop must be at or below the bid " + price_text(*t.bid, d));
    }
  }
  // Any error means no order is built.
  if (!v.errors.empty()) return v;

  PlaceOrder o;
  o.account = t.account;
  o.symbol = t.symbol;
  o.side = t.side;
  o.quantity = *quantity;
  o.order_type = t.order_type;
  o.limit_price = limit;
  o.stop_price = stop;
  o.time_in_force = t.time_in_force;
  o.price_decimals = price_decimals(t);
  // Only a reduction names the position: more than its size would also open.
  if (t.position && !t.position->position_code.empty() && t.position->quantity != 0) {
    const bool reduces = (t.position->quantity > 0) != buy;
    if (reduces && *quantity <= std::fabs(t.position->quantity) + 1e-9) {
      o.position_effect = "CLOSING";
      o.position_code = t.position->position_code;
    }
  }
  v.order = std::move(o);
  return v;
}

std::vector<std::string> review_lines(const PlaceOrder& order) {
  return confirmation_lines(Request{order});
}

}  // namespace lodestar::tui
