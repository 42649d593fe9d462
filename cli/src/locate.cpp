/*
 * Runs the locate commands, choosing by the action variant. Destinations and list render
 * session.state as it was at login. Accept and decline are single calls on the handle. A request
 * goes through wait_for_pushed: handlers.request sends it, then pushed events are examined until a
 * ShortLocateUpdated for the same symbol arrives or the wait ends. The chosen result block goes to
 * out and progress to err.
 */
#include "locate.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "text.hpp"
#include "wait.hpp"

namespace lodestar::cli {

namespace {

int request_locate(BrokerSession session, const LocateRequest& command, std::ostream& out,
                   std::ostream& err, std::chrono::milliseconds quote_wait) {
  // Rejected before anything is sent.
  if (command.quantity <= 0) {
    err << "Quantity must be a positive number.\n";
    return 1;
  }
  std::string destination;
  if (command.destination) {
    destination = *command.destination;
  } else if (session.state.short_locate_destinations.empty()) {
    err << "No short locate destinations available. Cannot submit request.\n";
    return 1;
  } else {
    // With no --destination, the first one known at login is used and named on err.
    destination = session.state.short_locate_destinations.front();
    err << fmt::format("Using destination: {}\n", destination);
  }
  // The upper-cased symbol is used both in the request and to match the answer.
  const std::string symbol = unicode_upper(command.symbol);
  err << fmt::format("Requesting short locate: {} x {} shares via {}...\n", symbol,
                     command.quantity, destination)
      << std::flush;

  std::optional<ShortLocateRequest> answer;
  WaitHandlers handlers;
  handlers.request = [&]() -> Status {
    Status sent = session.handle->request_short_locate(symbol, command.quantity, destination);
    // The text says 30s whatever quote_wait is.
    if (sent) err << "Waiting for quote (up to 30s)...\n" << std::flush;
    return sent;
  };
  handlers.on_event = [&](BrokerEvent& e) {
    auto* update = std::get_if<event::ShortLocateUpdated>(&e);
    // Other events, and updates for other symbols (compared ignoring ASCII case), are skipped. The
    // first matching update ends the wait whether or not it carries a quote.
    if (update == nullptr || !equal_ignoring_ascii_case(update->request.symbol, symbol)) {
      return WaitStep::Continue;
    }
    // answer is set right before Done is returned, which the dereference after the switch relies
    // on.
    answer = std::move(update->request);
    return WaitStep::Done;
  };
  const WaitOutcome outcome = wait_for_pushed(std::move(session.streamer), handlers, quote_wait);
  switch (outcome.end) {
    case WaitEnd::StartFailed:
      err << fmt::format("Failed to start WS stream: {}\n", outcome.error->to_string());
      return 1;
    case WaitEnd::RequestFailed:
      err << fmt::format("Request failed: {}\n", outcome.error->to_string());
      return 1;
    // A timeout or disconnect is reported but exits with 0.
    case WaitEnd::Deadline:
      err << "Timed out waiting for locate quote.\n";
      return 0;
    case WaitEnd::Disconnected:
      err << "WS disconnected.\n";
      return 0;
    case WaitEnd::Done:
      break;
  }
  out << render_locate_result(*answer);
  return 0;
}

}  // namespace

std::string render_locate_destinations(const AppState& state) {
  if (state.short_locate_destinations.empty()) return "No short locate destinations available.\n";
  std::string out = "=== Short Locate Destinations ===\n";
  for (const auto& d : state.short_locate_destinations) out += "  " + d + "\n";
  return out;
}

std::string render_locate_list(const AppState& state) {
  if (state.short_locates.empty()) return "No short locate requests.\n";
  std::string out = fmt::format("{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}\n", "ID", "Symbol",
                                "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost");
  out += std::string(76, '-') + "\n";
  for (const auto& r : state.short_locates) {
    const auto& q = r.quote;
    fmt::format_to(std::back_inserter(out), "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}\n",
                   cut_utf8(r.id, 12), r.symbol, r.requested_quantity, to_string(r.status),
                   q ? std::to_string(q->available_quantity) : "--",
                   q ? fmt::format("{:.4f}", q->rate_per_share) : "--",
                   q ? fmt::format("{:.2f}", q->total_cost) : "--");
  }
  return out;
}

std::string render_locate_result(const ShortLocateRequest& r) {
  std::string out = "=== Short Locate Result ===\n";
  auto to = std::back_inserter(out);
  fmt::format_to(to, "ID:          {}\n", r.id);
  fmt::format_to(to, "Symbol:      {}\n", r.symbol);
  fmt::format_to(to, "Requested:   {} shares\n", r.requested_quantity);
  fmt::format_to(to, "Status:      {}\n", to_string(r.status));
  // The accept and decline hints appear only when a quote exists to act on.
  if (const auto& q = r.quote) {
    fmt::format_to(to, "Available:   {} shares\n", q->available_quantity);
    fmt::format_to(to, "Rate/Share:  ${:.4f}\n", q->rate_per_share);
    fmt::format_to(to, "Total Cost:  ${:.2f}\n", q->total_cost);
    fmt::format_to(to, "Expires:     {}\n", q->expires_at);
    out += "\n";
    fmt::format_to(to, "To accept:  lodestar-cli locate accept {}\n", r.id);
    fmt::format_to(to, "To decline: lodestar-cli locate decline {}\n", r.id);
  }
  return out;
}

int run_locate(BrokerSession session, const LocateCommand& command, std::ostream& out,
               std::ostream& err, std::chrono::milliseconds quote_wait) {
  if (std::holds_alternative<LocateDestinations>(command.action)) {
    out << render_locate_destinations(session.state);
    return 0;
  }
  if (std::holds_alternative<LocateList>(command.action)) {
    out << render_locate_list(session.state);
    return 0;
  }
  if (const auto* request = std::get_if<LocateRequest>(&command.action)) {
    // The session is moved because the request hands its streamer to wait_for_pushed.
    return request_locate(std::move(session), *request, out, err, quote_wait);
  }
  if (const auto* accept = std::get_if<LocateAccept>(&command.action)) {
    if (Status done = session.handle->accept_short_locate(accept->locate_id); !done) {
      err << fmt::format("Failed to accept locate {}: {}\n", accept->locate_id,
                         done.error().to_string());
      return 1;
    }
    out << fmt::format("Locate {} accepted.\n", accept->locate_id);
    return 0;
  }
  // Every other alternative returned above, so decline is the one left.
  const auto& decline = std::get<LocateDecline>(command.action);
  if (Status done = session.handle->decline_short_locate(decline.locate_id); !done) {
    err << fmt::format("Failed to decline locate {}: {}\n", decline.locate_id,
                       done.error().to_string());
    return 1;
  }
  out << fmt::format("Locate {} declined.\n", decline.locate_id);
  return 0;
}

}  // namespace lodestar::cli
