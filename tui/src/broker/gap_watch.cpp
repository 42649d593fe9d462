/*
 * Keeps the current session's accounts, orders and fills, freezes them when the stream is lost,
 * and after the next connect compares them with the new session's state into a single report.
 * seen() feeds the live copy, lost() takes the snapshot, connected() resets the live copy and
 * opens the wait, and take() hands out the report once the wait allows.
 */
#include "broker/gap_watch.hpp"

#include <utility>
#include <variant>

#include "lodestar/core/gap_report.hpp"

namespace lodestar::tui {

void GapWatch::seen(const BrokerEvent& event) {
  const bool kept = std::holds_alternative<event::OrdersSnapshot>(event) ||
                    std::holds_alternative<event::AccountsUpdated>(event) ||
                    std::holds_alternative<event::AccountSwitched>(event) ||
                    std::holds_alternative<event::FillsUpdated>(event);
  if (!kept) return;
  // A FillsUpdated marks this session as one that lists executions, which take() checks before
  // comparing.
  if (std::holds_alternative<event::FillsUpdated>(event)) lists_fills_ = true;
  known_.apply(event);
}

void GapWatch::lost() {
  // Only the first loss of a run of failed reconnects is kept, so the comparison starts from the
  // last session that actually streamed.
  if (before_) return;  // an earlier loss, not yet reconnected
  before_ = known_;
  before_lists_fills_ = lists_fills_;
  due_.reset();
}

void GapWatch::connected(const AppState& first, Clock::time_point now) {
  known_ = AppState{};
  known_.accounts = first.accounts;
  known_.current_account = first.current_account;
  known_.orders = first.orders;
  known_.fills = first.fills;
  // A first state that already carries fills counts as a session that lists them.
  lists_fills_ = !first.fills.empty();
  due_.reset();
  // The fills wait opens only when there is a loss to compare against.
  if (before_) due_ = now + fills_wait_;
}

std::optional<event::WhileDisconnected> GapWatch::take(Clock::time_point now) {
  if (!due_ || !before_) return std::nullopt;
  // Brokers that list executions: not before this session's list is in.
  const bool ready = !before_lists_fills_ || lists_fills_ || now >= *due_;
  if (!ready) return std::nullopt;
  auto report = gap_report(*before_, known_);
  before_.reset();
  due_.reset();
  return report;
}

}  // namespace lodestar::tui
