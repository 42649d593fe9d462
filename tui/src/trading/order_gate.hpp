// The one door between the planner and the worker: every request the screen
// is about to hand to the worker (hotkeys, cancels, a confirmed dialog) is
// shown to the gate first, and a refusal keeps the whole batch back with its
// text on the message line. Without a check it lets everything through; the
// risk guard is the check that goes here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/state.hpp"
#include "trading/actions.hpp"

namespace lodestar::tui {

// What the gate is asked about: the state the requests were planned on, the
// requests themselves (one batch: all go or none), and the wall clock.
struct GateQuestion {
  const AppState& state;
  std::span<const Request> requests;
  std::int64_t now_ms = 0;
};

class OrderGate {
 public:
  // Empty when the batch may go out; otherwise the refusal for the message line.
  using Check = std::function<std::optional<std::string>(const GateQuestion&)>;
  // Lines for `?`: the limits in force and how close the account is to each.
  using Describe = std::function<std::vector<std::string>(
      const AppState& state, std::string_view symbol, std::int64_t now_ms)>;

  OrderGate() = default;
  // `preview`: the check without its side effects (nothing remembered as
  // sent), for a review before anything goes out.
  explicit OrderGate(Check check, Describe describe = {}, Check preview = {})
      : check_(std::move(check)), describe_(std::move(describe)), preview_(std::move(preview)) {}

  std::optional<std::string> refusal(const GateQuestion& question) const {
    if (!check_) return std::nullopt;
    return check_(question);
  }

  std::optional<std::string> preview(const GateQuestion& question) const {
    if (!preview_) return std::nullopt;
    return preview_(question);
  }

  std::vector<std::string> describe(const AppState& state, std::string_view symbol,
                                    std::int64_t now_ms) const {
    if (!describe_) return {};
    return describe_(state, symbol, now_ms);
  }

 private:
  Check check_;
  Describe describe_;
  Check preview_;
};

}  // namespace lodestar::tui
