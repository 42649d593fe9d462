/*
 * Compares what was known before a disconnect with what is read again after it, and reports three
 * lists: new fills, orders that ended cancelled or rejected, and orders that disappeared.
 * gap_report gives nothing when all three lists are empty. gap_summary turns a report into a
 * single line of text. An order counts as working unless it is flagged final or carries a terminal
 * status word.
 */
#include "lodestar/core/gap_report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "float_text.hpp"

namespace lodestar {

namespace {

bool status_is(const Order& o, std::initializer_list<const char*> words) {
  if (!o.status) return false;
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return *o.status == w; });
}

const Order* find_order(const std::vector<Order>& orders, const std::string& id) {
  auto it = std::find_if(orders.begin(), orders.end(),
                         [&](const Order& o) { return o.order_id && *o.order_id == id; });
  return it == orders.end() ? nullptr : &*it;
}

std::string quantity_text(double q) {
  return detail::float_plain(q);
}

std::string order_text(const Order& o) {
  return fmt::format("order {} {} {} {}", o.order_id.value_or("?"), o.side.value_or("?"),
                     o.quantity ? quantity_text(*o.quantity) : "?", o.instrument.value_or("?"));
}

}  // namespace

bool is_working(const Order& o) {
  if (o.final_status.value_or(false)) return false;
  return !status_is(o, {"FILLED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED", "COMPLETED"});
}

std::optional<event::WhileDisconnected> gap_report(const GapKnown& before, const GapReread& after) {
  event::WhileDisconnected gap;
  std::set<std::string> orders_with_fills;
  for (const Fill& f : after.fills) {
    // A fill whose exec id was already known is skipped. A fill with an empty exec id is always
    // reported, because it cannot be matched.
    if (!f.exec_id.empty() && before.exec_ids.count(f.exec_id) != 0) continue;
    gap.fills.push_back(f);
    orders_with_fills.insert(f.order_id);
  }
  for (const Order& was : before.orders) {
    if (!was.order_id || !is_working(was)) continue;
    const Order* now = find_order(after.orders, *was.order_id);
    const bool filled_seen = orders_with_fills.count(*was.order_id) != 0;
    if (now == nullptr) {
      // An order missing from the re-read is reported as ended only when no new fill for it was
      // seen.
      if (!filled_seen) gap.ended.push_back(was);
      continue;
    }
    // A rise in filled quantity with no matching new fill becomes a fill with an empty exec id.
    // For example, 30 filled before and 100 after gives a fill of 70. The price is the order's
    // current average price.
    const double grown = now->filled_quantity.value_or(0) - was.filled_quantity.value_or(0);
    if (grown > 0 && !filled_seen) {
      gap.fills.push_back(
          Fill{"", *was.order_id, now->instrument.value_or(was.instrument.value_or("")),
               now->side.value_or(was.side.value_or("")), grown, now->average_price});
    }
    if (status_is(*now, {"CANCELLED", "CANCELED", "REJECTED", "EXPIRED"})) {
      gap.cancelled.push_back(*now);
    }
  }
  if (gap.fills.empty() && gap.cancelled.empty() && gap.ended.empty()) return std::nullopt;
  return gap;
}

std::optional<event::WhileDisconnected> gap_report(const AppState& before, const AppState& after) {
  GapKnown known{before.orders, {}};
  for (const Fill& f : before.fills) known.exec_ids.insert(f.exec_id);
  return gap_report(known, GapReread{after.orders, after.fills});
}

std::string gap_summary(const event::WhileDisconnected& gap) {
  std::string text = "while disconnected:";
  // The separator starts as a space and becomes "; " after the first item, so the text reads
  // "while disconnected: A; B".
  const char* sep = " ";
  for (const Fill& f : gap.fills) {
    text += fmt::format("{}{} {} {} filled", sep, f.side, quantity_text(f.quantity), f.symbol);
    if (f.price) text += " at " + detail::float_plain(*f.price);
    sep = "; ";
  }
  for (const Order& o : gap.cancelled) {
    text += fmt::format("{}{} cancelled", sep, order_text(o));
    sep = "; ";
  }
  for (const Order& o : gap.ended) {
    text += fmt::format("{}{} no longer working", sep, order_text(o));
    sep = "; ";
  }
  return text;
}

}  // namespace lodestar
