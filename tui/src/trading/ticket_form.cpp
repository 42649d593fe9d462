/*
 * Turns keys into edits of the held Ticket, decides whether the form stays open, closes or sends,
 * and builds the TicketView the screen draws. on_key checks Esc first, then sends keys to
 * review_key while an order is held and to edit_key otherwise. In edit_key, Enter runs
 * check_ticket and stores the resulting order together with the risk guard's verdict only when an
 * order comes back, and holding that order is what puts the form into review. review_key either
 * sends, or clears order_ and risk_ to go back to the fields. view reads the same state: the
 * review lines while reviewing, otherwise one row per kRows entry with that field's error.
 */
#include "trading/ticket_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace lodestar::tui {

namespace {

// Requires no modifiers at all, so Shift+Tab does not match a plain Tab; edit_key tests that chord
// separately.
bool plain(const Chord& chord, SpecialKey key) {
  return chord.is_special && chord.special == key && chord.mods == 0;
}

bool plain_char(const Chord& chord, char32_t c) {
  return !chord.is_special && chord.mods == 0 && chord.ch == c;
}

struct FieldRow {
  TicketField field;
  const char* label;
  bool choice;
};

// The order here is the order of rows on the screen; `choice` is copied to each row as it is.
constexpr std::array<FieldRow, 6> kRows{{
    {TicketField::Side, "Side", true},
    {TicketField::Quantity, "Quantity", false},
    {TicketField::Type, "Type", true},
    {TicketField::LimitPrice, "Limit price", false},
    {TicketField::StopPrice, "Stop price", false},
    {TicketField::TimeInForce, "TIF", true},
}};

std::string value_of(const Ticket& t, TicketField f) {
  // A field the ticket does not use shows "-" whatever value it holds.
  if (!field_used(t, f)) return "-";
  switch (f) {
    case TicketField::Side:
      return t.side;
    case TicketField::Quantity:
      return t.quantity;
    case TicketField::Type:
      return t.order_type;
    case TicketField::LimitPrice:
      return t.limit_price;
    case TicketField::StopPrice:
      return t.stop_price;
    case TicketField::TimeInForce:
      return t.time_in_force;
  }
  // Reached only for a TicketField value outside the listed cases.
  return {};
}

}  // namespace

TicketForm::Outcome TicketForm::on_key(const Chord& chord, const RiskCheck& risk) {
  // Esc closes from the fields and from the review alike, before any other handling.
  if (plain(chord, SpecialKey::Esc)) return Outcome::Close;
  if (reviewing()) return review_key(chord);
  edit_key(chord, risk);
  return Outcome::Stay;
}

void TicketForm::edit_key(const Chord& chord, const RiskCheck& risk) {
  // Removes only the focused field's errors, so editing one field leaves the other fields' errors
  // showing until the next Enter.
  const auto drop_error = [this] {
    std::erase_if(errors_, [this](const TicketError& e) { return e.field == ticket_.field; });
  };
  if (chord.is_special) {
    const bool shifted = chord.mods == mod::kShift;
    if ((chord.special == SpecialKey::Tab && shifted) || plain(chord, SpecialKey::BackTab) ||
        plain(chord, SpecialKey::Up)) {
      previous_field(ticket_);
    } else if (plain(chord, SpecialKey::Tab) || plain(chord, SpecialKey::Down)) {
      next_field(ticket_);
    } else if (plain(chord, SpecialKey::Left) || plain(chord, SpecialKey::Right)) {
      cycle_choice(ticket_, chord.special == SpecialKey::Left ? -1 : 1);
      drop_error();
    } else if (plain(chord, SpecialKey::Backspace)) {
      backspace(ticket_);
      drop_error();
    } else if (plain(chord, SpecialKey::Enter)) {
      // The new check replaces every earlier error; a ticket that fails keeps order_ empty and
      // stays in editing.
      TicketVerdict verdict = check_ticket(ticket_);
      errors_ = std::move(verdict.errors);
      if (verdict.order) {
        order_ = std::move(verdict.order);
        // With no risk callback, risk_ stays empty and the review shows "passes".
        risk_ = risk ? risk(*order_) : std::nullopt;
      }
    }
    return;
  }
  // Characters typed with a modifier are ignored.
  if (chord.mods != 0) return;
  if (chord.ch == U'b' || chord.ch == U's') {
    set_side(ticket_, chord.ch == U'b' ? "BUY" : "SELL");
    errors_.clear();  // a stop's side check depends on the side
  } else if ((chord.ch >= U'0' && chord.ch <= U'9') || chord.ch == U'.' || chord.ch == U'-') {
    type_char(ticket_, static_cast<char>(chord.ch));
    drop_error();
  }
}

TicketForm::Outcome TicketForm::review_key(const Chord& chord) {
  // plain_char rejects modifiers, so Ctrl+y does not send.
  if (plain(chord, SpecialKey::Enter) || plain_char(chord, U'y')) return Outcome::Send;
  // Anything else sends nothing and goes back to the fields.
  order_.reset();
  risk_.reset();
  return Outcome::Stay;
}

TicketView TicketForm::view() const {
  TicketView v;
  // The review becomes the confirmation only on a live account.
  v.confirm = live_ && reviewing();
  if (reviewing()) {
    v.title = live_ ? fmt::format("LIVE account {}: send this?", ticket_.account)
                    : fmt::format("Order ticket {}: review", ticket_.symbol);
    v.review = review_lines(*order_);
    v.review.emplace_back();
    v.review.push_back(risk_ ? "Risk guard: refused: " + *risk_ : "Risk guard: passes");
    v.footer = "y/Enter send   Esc closes   any other key edits";
    return v;
  }
  v.title = fmt::format("Order ticket {}", ticket_.symbol);
  for (const FieldRow& row : kRows) {
    TicketRow r;
    r.label = row.label;
    r.value = value_of(ticket_, row.field);
    r.focused = ticket_.field == row.field;
    r.choice = row.choice;
    for (const TicketError& e : errors_) {
      // If several errors name the same field, the last one is shown.
      if (e.field == row.field) r.error = e.text;
    }
    v.rows.push_back(std::move(r));
  }
  v.footer = "Tab/Up/Down field  Left/Right choose  b/s side  Enter review  Esc closes";
  return v;
}

}  // namespace lodestar::tui
