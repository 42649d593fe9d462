// The order ticket (`o`): a form for one order of the focused symbol. Pure:
// keys in, the form and its verdict out; nothing here sends or draws.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/types.hpp"
#include "trading/actions.hpp"

namespace lodestar::tui {

enum class TicketField { Side, Quantity, Type, LimitPrice, StopPrice, TimeInForce };

inline constexpr std::array<std::string_view, 4> kTicketTypes{"LIMIT", "MARKET", "STOP_MARKET",
                                                              "STOP_LIMIT"};
inline constexpr std::array<std::string_view, 3> kTicketTifs{"DAY", "GTC", "IOC"};

// The position a ticket order could reduce (net quantity, negative when short).
struct TicketPosition {
  double quantity = 0;
  std::string position_code;
};

struct Ticket {
  std::string account;
  std::string symbol;
  std::string side = "BUY";
  std::string quantity;  // the fields as typed
  std::string order_type = "LIMIT";
  std::string limit_price;
  std::string stop_price;
  std::string time_in_force = "DAY";
  TicketField field = TicketField::Side;
  // Typing replaces a prefilled text; once typed into, the field appends.
  bool typing = false;
  // Prices follow the side until the trader types one.
  bool limit_typed = false;
  bool stop_typed = false;
  std::optional<double> bid;
  std::optional<double> ask;
  Increments increments;
  std::optional<TicketPosition> position;
};

// A ticket for `symbol`: BUY, `quantity` (the increment when absent), LIMIT,
// DAY, prices prefilled from the quote (below).
Ticket open_ticket(std::string account, std::string symbol, const PriceQuote* quote,
                   Increments increments, std::optional<double> quantity,
                   std::optional<TicketPosition> position);

// Prefill in the trader's favour: a buy's limit is the ask rounded down, a
// sell's the bid rounded up. A stop is rounded away from the market (a buy
// stop up from the ask, a sell stop down from the bid), so a prefilled stop
// is never on the wrong side.
void prefill_prices(Ticket& ticket);

// Whether the field takes part for the ticket's type (prices the type does not
// use are shown as "-" and skipped).
bool field_used(const Ticket& ticket, TicketField field);

// Keys inside the ticket.
void next_field(Ticket& ticket);
void previous_field(Ticket& ticket);
void set_side(Ticket& ticket, std::string side);   // re-prefills untyped prices
void cycle_choice(Ticket& ticket, int direction);  // Left/Right on side, type, TIF
void type_char(Ticket& ticket, char c);            // in a text field
void backspace(Ticket& ticket);

struct TicketError {
  TicketField field;
  std::string text;
};

// The verdict: the order to send, or the fields' errors (nothing is sent):
//   quantity: "required" | "not a number" | "must be above 0" |
//             "not a multiple of {increment}"
//   prices:   "required" | "not a number" | "must be above 0"
//   stop:     "a buy stop must be at or above the ask {ask}" |
//             "a sell stop must be at or below the bid {bid}"
// A ticket order that only reduces the position (opposite side, at most its
// size) carries positionEffect "CLOSING" and the position's code.
struct TicketVerdict {
  std::optional<PlaceOrder> order;
  std::vector<TicketError> errors;
  std::optional<std::string> error_of(TicketField field) const;
};
TicketVerdict check_ticket(const Ticket& ticket);

// The review: exactly what will be sent, one field a line.
std::vector<std::string> review_lines(const PlaceOrder& order);

}  // namespace lodestar::tui
