// What happened while the program could not hear the broker: the orders and
// fills known before a gap compared with what is read again after it. Pure,
// so every broker and front end tells the same story the same way.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lodestar/core/events.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar {

struct GapKnown {
  std::vector<Order> orders;       // as last known before the gap
  std::set<std::string> exec_ids;  // executions already seen
};

struct GapReread {
  std::vector<Order> orders;  // the orders as listed after the gap
  std::vector<Fill> fills;    // executions read back (brokers that list them; else empty)
};

// Fills: every execution read back that was not seen before (an unknown order
// id included), and for an order working before whose filled quantity grew
// without such an execution, that growth at its average price. Cancelled:
// working before, cancelled, rejected or expired now. Ended: working before,
// no longer listed, and no fill seen. Nothing when nothing happened.
std::optional<event::WhileDisconnected> gap_report(const GapKnown& before, const GapReread& after);

// The same across a reconnection, from the state before and the state built
// by the new session (its snapshots and listed fills).
std::optional<event::WhileDisconnected> gap_report(const AppState& before, const AppState& after);

// "while disconnected: BUY 100 AAPL filled at 150.26; order 7 SELL 50 MSFT cancelled"
std::string gap_summary(const event::WhileDisconnected& gap);

// An order that can still fill: not final, not in a final status.
bool is_working(const Order& order);

}  // namespace lodestar
