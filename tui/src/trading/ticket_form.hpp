// The order ticket while it is open: the keys inside it (field focus, typing,
// choices, Enter to review, Enter/y to send, Esc to close) and what it looks
// like on the screen. Pure: it says what to do; the controller sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keys/keys.hpp"
#include "trading/actions.hpp"
#include "trading/ticket.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

class TicketForm {
 public:
  // `live`: the review is the order's confirmation (drawn before it is armed).
  TicketForm(Ticket ticket, bool live) : ticket_(std::move(ticket)), live_(live) {}

  enum class Outcome { Stay, Close, Send };
  // The risk guard's word on an order: empty when it passes.
  using RiskCheck = std::function<std::optional<std::string>(const PlaceOrder&)>;
  // One key. Enter on a ticket with errors shows them beside their fields;
  // Enter on a good one shows the review with the guard's verdict.
  Outcome on_key(const Chord& chord, const RiskCheck& risk);

  bool reviewing() const { return order_.has_value(); }
  // The order the review shows (set while reviewing).
  const std::optional<PlaceOrder>& order() const { return order_; }
  const Ticket& ticket() const { return ticket_; }
  bool live() const { return live_; }

  TicketView view() const;

 private:
  void edit_key(const Chord& chord, const RiskCheck& risk);
  Outcome review_key(const Chord& chord);

  Ticket ticket_;
  bool live_ = false;
  std::vector<TicketError> errors_;
  std::optional<PlaceOrder> order_;
  std::optional<std::string> risk_;
};

}  // namespace lodestar::tui
