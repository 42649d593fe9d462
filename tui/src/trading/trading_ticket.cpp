// The controller's order ticket (`o`): opened on the focused symbol, keys
// handled by TicketForm, the reviewed order sent through the order gate.
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "trading/trading.hpp"

namespace lodestar::tui {

namespace {

// Live unless the current account is marked as paper money; with no current account the state
// counts as live.
bool is_live(const AppState& state) {
  return !(state.current_account && state.current_account->paper_money.value_or(false));
}

// The position a ticket order could reduce: the symbol's position in the
// current account; where positions have codes (DXtrade), the largest one on
// the net side, so a reducing order names it and never exceeds it.
std::optional<TicketPosition> ticket_position(const AppState& state, const std::string& symbol,
                                              bool platform_close) {
  // Example: in the current account, +3, +5 and -2 net to 6. With platform close, the largest on
  // the long side is +5, giving {5, code}, or {6, ""} when it has no code. Positions without an
  // account id count for any account.
  const std::optional<std::string> account = state.current_account_id();
  double net = 0;
  std::vector<const Position*> open;
  for (const Position& p : state.positions) {
    // Positions with a missing, non-finite or zero quantity are skipped.
    if (p.symbol != symbol || !p.quantity || !std::isfinite(*p.quantity) || *p.quantity == 0) {
      continue;
    }
    if (p.account_id && account && *p.account_id != *account) continue;
    net += *p.quantity;
    open.push_back(&p);
  }
  // A net within 1e-9 of zero counts as no position.
  if (open.empty() || std::fabs(net) < 1e-9) return std::nullopt;
  if (!platform_close) return TicketPosition{net, ""};
  const Position* largest = nullptr;
  for (const Position* p : open) {
    if ((*p->quantity > 0) != (net > 0)) continue;
    if (largest == nullptr || std::fabs(*p->quantity) > std::fabs(*largest->quantity)) largest = p;
  }
  const std::optional<std::string> code =
      largest && largest->position_key ? largest->position_key->position_code : std::nullopt;
  if (!code || code->empty()) return TicketPosition{net, ""};
  return TicketPosition{*largest->quantity, *code};
}

}  // namespace

// Refused while confirming, disconnected or with no focused symbol. When the symbol has no quote,
// the ticket opens with a null quote. The form also keeps whether the account is live.
void TradingController::open_ticket(const TradingContext& context) {
  const std::string symbol(context.focused_symbol);
  if (confirm_) return say("ticket: a confirmation is open", MessageKind::Error, context.now_ms);
  if (!context.connected) {
    return say("ticket: refused while disconnected", MessageKind::Error, context.now_ms);
  }
  if (symbol.empty()) return say("ticket: no symbol focused", MessageKind::Error, context.now_ms);
  const Instrument* known = context.instruments ? context.instruments->find(symbol) : nullptr;
  const auto quote = context.state.quotes.find(symbol);
  Ticket ticket =
      lodestar::tui::open_ticket(context.state.current_account_id().value_or(""), symbol,
                                 quote == context.state.quotes.end() ? nullptr : &quote->second,
                                 known ? Increments::of(*known) : Increments{}, std::nullopt,
                                 ticket_position(context.state, symbol, context.platform_close));
  ticket_.emplace(std::move(ticket), is_live(context.state));
}

void TradingController::on_ticket_key(const Chord& chord, const TradingContext& context) {
  if (!ticket_) return;
  // Gives the form a preview from the order gate for the order as a one-request batch.
  const auto risk = [&](const PlaceOrder& order) {
    const std::vector<Request> requests{Request{order}};
    return gate_.preview(GateQuestion{context.state, requests, context.now_ms});
  };
  switch (ticket_->on_key(chord, risk)) {
    case TicketForm::Outcome::Stay:
      return;
    case TicketForm::Outcome::Close:
      ticket_.reset();
      return;
    case TicketForm::Outcome::Send:
      break;
  }
  PlaceOrder order = *ticket_->order();
  const std::string flight = "ticket " + order.symbol;
  // While an order for the same symbol is in flight, the ticket stays open so it can be sent again
  // later.
  if (in_flight_.count(flight) != 0) {
    return say(flight + ": order in flight", MessageKind::Error, context.now_ms);
  }
  // The ticket closes before the link check, so an order not sent because of a disconnect also
  // closes it.
  ticket_.reset();
  if (!context.connected) {
    return say(describe(Request{order}) + ": not sent (disconnected)", MessageKind::Error,
               context.now_ms);
  }
  std::vector<Request> requests;
  requests.emplace_back(std::move(order));
  send(std::move(requests), flight, context);
}

std::optional<TicketView> TradingController::ticket_view() const {
  if (!ticket_) return std::nullopt;
  return ticket_->view();
}

}  // namespace lodestar::tui
