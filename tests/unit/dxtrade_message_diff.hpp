// Comparing decoded platform messages exactly, for the tests that hold the
// direct decoder against the DOM decoder (unit tests and the differential
// fuzz target).
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "lodestar/dxtrade/messages.hpp"

namespace lodestar::dxtrade::testing_support {

// The JSON library's == takes 1 and 1.0 (or 0.0 and -0.0) as equal; the
// printed text does not, and it is what reaches the user.
inline bool same_json(const Json& a, const Json& b) {
  return a == b && a.dump(-1, ' ', false, Json::error_handler_t::replace) ==
                       b.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline bool same_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  return a.has_value() == b.has_value() && (!a || same_json(*a, *b));
}

inline bool same_message(const DxTradeMessage& a, const DxTradeMessage& b) {
  if (!(a == b)) return false;
  if (const auto* x = std::get_if<msg::Orders>(&a)) {
    const auto& y = std::get<msg::Orders>(b);
    for (std::size_t i = 0; i < x->orders.size(); ++i) {
      if (!same_json(x->orders[i].instruments, y.orders[i].instruments)) return false;
    }
  } else if (const auto* x = std::get_if<msg::Positions>(&a)) {
    const auto& y = std::get<msg::Positions>(b);
    for (std::size_t i = 0; i < x->positions.size(); ++i) {
      if (!same_json(x->positions[i].take_profit, y.positions[i].take_profit) ||
          !same_json(x->positions[i].stop_loss, y.positions[i].stop_loss)) {
        return false;
      }
    }
  } else if (const auto* x = std::get_if<msg::Accounts>(&a)) {
    const auto& y = std::get<msg::Accounts>(b);
    if (x->body.current_account &&
        !same_json(x->body.current_account->id, y.body.current_account->id)) {
      return false;
    }
    for (std::size_t i = 0; i < x->body.available_accounts.size(); ++i) {
      if (!same_json(x->body.available_accounts[i].id, y.body.available_accounts[i].id)) {
        return false;
      }
    }
  } else if (const auto* x = std::get_if<msg::Unknown>(&a)) {
    return same_json(x->raw, std::get<msg::Unknown>(b).raw);
  }
  return true;
}

inline bool same_frame(const AtmosphereFrame& a, const AtmosphereFrame& b) {
  if (a.tracking_id != b.tracking_id || a.messages.size() != b.messages.size()) return false;
  for (std::size_t i = 0; i < a.messages.size(); ++i) {
    if (!same_message(a.messages[i], b.messages[i])) return false;
  }
  return true;
}

// "Orders, Unknown(NOPE)" for failure messages.
inline std::string kinds(const AtmosphereFrame& frame) {
  std::string out;
  for (const auto& m : frame.messages) {
    if (!out.empty()) out += ", ";
    out += kind_name(m);
    if (const auto* u = std::get_if<msg::Unknown>(&m)) out += "(" + u->msg_type + ")";
  }
  return out;
}

}  // namespace lodestar::dxtrade::testing_support
