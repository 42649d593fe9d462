/*
 * Runs the order-history and probe-history commands. resolve_history_range turns --from/--to into
 * millisecond bounds. run_order_history switches account if asked, then hands the streamer to
 * wait_for_pushed, which calls handlers.request to send the history request and passes pushed
 * events to on_event until the wait ends. The collected OrdersSnapshot orders are stable-sorted by
 * time key and rendered as a table, CSV or JSON. run_probe_history is the diagnostic form: it logs
 * the handshake orders and dumps each pushed snapshot. The handlers capture locals and the session
 * by reference, which holds because wait_for_pushed returns before they go out of scope.
 */
#include "history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "dates.hpp"
#include "text.hpp"
#include "wait.hpp"

namespace lodestar::cli {

namespace {

using OJson = nlohmann::ordered_json;

// Prefers the transaction time and falls back to the issue time. The result refers into the order,
// so it is valid only while the order lives.
const std::optional<std::string>& time_key(const Order& o) {
  return o.transaction_time ? o.transaction_time : o.issue_time;
}

// Returns a reference to one of its arguments, so the fallback must outlive the result; callers
// pass a static empty string.
const std::string& or_text(const std::optional<std::string>& v, const std::string& fallback) {
  return v ? *v : fallback;
}

// The format string is checked at run time, so a malformed one throws fmt::format_error rather
// than failing to compile.
std::string number_or(const std::optional<double>& v, const char* format, const char* fallback) {
  return v ? fmt::format(fmt::runtime(format), *v) : std::string(fallback);
}

std::string dump(const OJson& value) {
  // Indents by 2 without escaping non-ASCII, and replaces invalid UTF-8 instead of throwing.
  return value.dump(2, ' ', false, OJson::error_handler_t::replace);
}

std::string or_unknown(const std::optional<std::string>& v) {
  return v ? *v : "?";
}

}  // namespace

// With neither flag, the range runs from New York midnight of the machine's local date until now.
// A --to that parses but whose end of day cannot be converted falls back to now, whereas a --from
// that fails conversion is an error. Failure strings end in "\n" because the caller prints them
// unchanged.
std::variant<HistoryRange, std::string> resolve_history_range(
    const OrderHistoryCommand& command, std::chrono::system_clock::time_point now) {
  HistoryRange range;
  const std::int64_t now_ms = epoch_ms(now);
  if (command.from) {
    auto parsed = parse_date(*command.from);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      return fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)\n", *command.from, *reason);
    }
    auto midnight = ny_midnight_ms(std::get<CalendarDate>(parsed));
    if (!midnight) return fmt::format("Failed to convert date '{}' to ET\n", *command.from);
    range.from_ms = *midnight;
  } else {
    auto midnight = ny_midnight_ms(local_today(now));
    if (!midnight) return std::string("failed to compute midnight ET\n");
    range.from_ms = *midnight;
  }
  if (command.to) {
    auto parsed = parse_date(*command.to);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      return fmt::format("Invalid date '{}': {}\n", *command.to, *reason);
    }
    range.to_ms = ny_end_of_day_ms(std::get<CalendarDate>(parsed)).value_or(now_ms);
  } else {
    range.to_ms = now_ms;
  }
  return range;
}

void sort_by_time_key(std::vector<Order>& orders) {
  // Static, so the references returned by or_text stay valid during the sort.
  static const std::string empty;
  std::stable_sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) {
    // Compares strings, so order matches time only when the timestamps share one fixed-width
    // format. Orders with no time key sort first, and equal keys keep their arrival order.
    return or_text(time_key(a), empty) < or_text(time_key(b), empty);
  });
}

std::string render_history_table(const std::vector<Order>& orders) {
  std::string out =
      fmt::format("{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}\n", "Time", "Symbol",
                  "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status");
  out += std::string(96, '-') + "\n";
  for (const auto& o : orders) {
    const auto& key = time_key(o);
    // Cut to 19 so the time fits its 20-wide column; "--" when there is no time key.
    const std::string time = key ? std::string(cut_utf8(*key, 19)) : "--";
    fmt::format_to(std::back_inserter(out),
                   "{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}\n", time,
                   or_unknown(o.instrument), or_unknown(o.side), or_unknown(o.order_type),
                   o.quantity.value_or(0.0), number_or(o.limit_price, "{:.2f}", "--"),
                   number_or(o.average_price, "{:.2f}", "--"),
                   number_or(o.filled_quantity, "{:.1f}", "--"), or_unknown(o.status));
  }
  return out;
}

std::string render_history_csv(const std::vector<Order>& orders) {
  static const std::string empty;
  std::string out =
      "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
  for (const auto& o : orders) {
    // The CSV keeps 4 decimals for prices where the table keeps 2. tif is preferred over
    // time_in_force.
    const std::string fields[] = {
        or_text(time_key(o), empty),
        or_text(o.instrument, empty),
        or_text(o.side, empty),
        or_text(o.order_type, empty),
        or_text(o.status, empty),
        number_or(o.quantity, "{:.1f}", ""),
        number_or(o.limit_price, "{:.4f}", ""),
        number_or(o.average_price, "{:.4f}", ""),
        number_or(o.filled_quantity, "{:.1f}", ""),
        o.tif ? *o.tif : or_text(o.time_in_force, empty),
        or_text(o.order_chain_id, empty),
    };
    // A comma goes before every field except the first; each field passes through csv_field.
    bool first = true;
    for (const auto& field : fields) {
      if (!first) out += ',';
      first = false;
      out += csv_field(field);
    }
    out += '\n';
  }
  return out;
}

std::string render_history_json(const std::vector<Order>& orders) {
  OJson list = OJson::array();
  // An empty list renders as "[]".
  for (const auto& o : orders) list.push_back(order_to_json(o));
  return dump(list) + "\n";
}

// Exact, case-sensitive match: "JSON" produces the table.
std::string render_history(const std::vector<Order>& orders, const std::string& format) {
  if (format == "json") return render_history_json(orders);
  if (format == "csv") return render_history_csv(orders);
  return render_history_table(orders);
}

// Handshake orders go to err and pushed orders to out, each as indented JSON. The exit code is 0
// after any wait end other than a failed start or request, even when nothing arrived.
int run_probe_history(BrokerSession session, std::ostream& out, std::ostream& err,
                      std::chrono::milliseconds wait) {
  err << fmt::format("Orders from WS handshake: {}\n", session.state.orders.size());
  for (const auto& o : session.state.orders) {
    err << fmt::format("  [handshake] {} {} chain={}\n", or_unknown(o.instrument),
                       or_unknown(o.status), or_unknown(o.order_chain_id));
  }

  // A failed midnight computation and a failed send both end as RequestFailed; this flag tells
  // them apart.
  bool midnight_failed = false;
  std::size_t total = 0;
  WaitHandlers handlers;
  // Snapshots given to on_stale are only logged and do not count toward total.
  handlers.on_stale = [&](const BrokerEvent& e) {
    if (const auto* snapshot = std::get_if<event::OrdersSnapshot>(&e)) {
      err << fmt::format("[pre-POST ws] got {} orders\n", snapshot->orders.size());
    }
  };
  // The range is computed when the request is sent, not when the command starts.
  handlers.request = [&]() -> Status {
    const auto now = std::chrono::system_clock::now();
    const auto from = ny_midnight_ms(local_today(now));
    if (!from) {
      midnight_failed = true;
      return Error::config("failed to compute midnight ET");
    }
    const std::int64_t to = epoch_ms(now);
    err << fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n", *from, to,
                       ny_display(*from), local_display(now))
        << std::flush;
    Status sent = session.handle->request_order_history(*from, to);
    if (sent) err << "POST sent, listening for WS response...\n" << std::flush;
    return sent;
  };
  handlers.on_event = [&](BrokerEvent& e) {
    if (auto* snapshot = std::get_if<event::OrdersSnapshot>(&e)) {
      total += snapshot->orders.size();
      out << fmt::format("=== ORDERS event: account={} count={} ===\n", snapshot->account_id,
                         snapshot->orders.size());
      for (const auto& o : snapshot->orders) out << dump(order_to_json(o)) << "\n";
      out << std::flush;
    } else {
      // The number is the event's alternative index within the variant.
      err << fmt::format("[ws] other event: Discriminant({})\n", e.index());
    }
    // This handler never asks to stop, so the wait runs until its own end.
    return WaitStep::Continue;
  };

  const WaitOutcome outcome = wait_for_pushed(std::move(session.streamer), handlers, wait);
  switch (outcome.end) {
    case WaitEnd::StartFailed:
      err << fmt::format("Failed to start WS stream: {}\n", outcome.error->to_string());
      return 1;
    case WaitEnd::RequestFailed:
      if (midnight_failed) {
        err << "failed to compute midnight ET\n";
      } else {
        err << fmt::format("POST failed: {}\n", outcome.error->to_string());
      }
      return 1;
    case WaitEnd::Disconnected:
      // A disconnect still goes on to print the summary.
      err << "[ws] disconnected\n";
      break;
    case WaitEnd::Deadline:
    case WaitEnd::Done:
      break;
  }
  if (total > 0) {
    out << fmt::format("Total orders received: {}\n", total);
  } else {
    // The text says 10s whatever `wait` was passed.
    out << "No ORDERS events received within 10s after POST.\n";
  }
  return 0;
}

int run_order_history(BrokerSession session, const OrderHistoryCommand& command, std::ostream& out,
                      std::ostream& err, std::chrono::milliseconds wait) {
  // The account is switched before the range is resolved; a failed switch gives exit code 1 with
  // nothing requested.
  if (command.account) {
    if (Status switched = session.handle->switch_account(*command.account); !switched) {
      err << fmt::format("Failed to switch to account {}: {}\n", *command.account,
                         switched.error().to_string());
      return 1;
    }
    err << fmt::format("Switched to account {}\n", *command.account);
  }

  auto resolved = resolve_history_range(command, std::chrono::system_clock::now());
  if (auto* failure = std::get_if<std::string>(&resolved)) {
    err << *failure;
    return 1;
  }
  const HistoryRange range = std::get<HistoryRange>(resolved);
  // Flushed so the line appears before the wait.
  err << fmt::format("Requesting order history: {} to {} (ET)\n", utc_display(range.from_ms),
                     utc_display(range.to_ms))
      << std::flush;

  std::vector<Order> collected;
  WaitHandlers handlers;
  handlers.request = [&] {
    return session.handle->request_order_history(range.from_ms, range.to_ms);
  };
  handlers.on_event = [&](BrokerEvent& e) {
    if (auto* snapshot = std::get_if<event::OrdersSnapshot>(&e)) {
      // Orders are moved out of each snapshot and every snapshot until the wait ends is appended,
      // with no removal of duplicates. Other events are ignored.
      std::move(snapshot->orders.begin(), snapshot->orders.end(), std::back_inserter(collected));
    }
    return WaitStep::Continue;
  };
  const WaitOutcome outcome = wait_for_pushed(std::move(session.streamer), handlers, wait);
  // Disconnected and Deadline fall through and use whatever was collected.
  if (outcome.end == WaitEnd::StartFailed) {
    err << fmt::format("Failed to start WS stream: {}\n", outcome.error->to_string());
    return 1;
  }
  if (outcome.end == WaitEnd::RequestFailed) {
    err << fmt::format("Request failed: {}\n", outcome.error->to_string());
    return 1;
  }

  // Nothing goes to out in this case, and the exit code is still 0.
  if (collected.empty()) {
    err << "No orders found for the specified date range.\n";
    return 0;
  }
  sort_by_time_key(collected);
  // The count goes to err and only the rendered orders go to out, so out can be piped.
  err << fmt::format("{} orders found.\n", collected.size()) << std::flush;
  out << render_history(collected, command.output);
  return 0;
}

}  // namespace lodestar::cli
