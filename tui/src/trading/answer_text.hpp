// What the trader reads of a broker's answer on the message line; the full
// answer goes to the log pane.
#pragma once

#include <string>
#include <string_view>

#include "lodestar/core/error.hpp"

namespace lodestar::tui {

// An accepted request's answer, short:
//   {"orderChainId": 5001000, "requestId": "..."}  -> "order 5001000"
//   {"orderId": "77"}                               -> "order 77"
//   any other JSON object, or nothing               -> "accepted"
//   "Order 12 submitted"                            -> "order 12"
//   "Order 812 cancelled"                           -> "order 812 cancelled"
//   other text                                      -> its first line
std::string answer_summary(std::string_view answer);

// A failed request, as the trader reads it: what happened by the error's
// cause ("refused by the broker: ", "not connected: ", "no answer in time: ")
// and its own text, without the kind's prefix ("config error: ", "WebSocket
// error: "), on one line.
std::string failure_summary(const Error& error);

}  // namespace lodestar::tui
