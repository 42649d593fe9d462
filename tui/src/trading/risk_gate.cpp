/*
 * Applies the risk settings to outgoing requests and owns the daily loss lock. open loads any
 * stored Lockout. observe is fed each new state: it refreshes the cached day P/L, and once the
 * limit is reached it sets, saves and announces a lock. gate checks a batch request by request
 * through check_order, and records placed orders in recent_ only when the whole batch passes.
 * view, header_line and help_lines read the cached P/L and show the lock only while its New York
 * day is today.
 */
#include "trading/risk_gate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <variant>

#include "trading/day_pl.hpp"
#include "view/format.hpp"

namespace lodestar::tui {

namespace {

// Null when the state has no quote for the symbol.
const PriceQuote* quote_of(const AppState& state, const std::string& symbol) {
  auto it = state.quotes.find(symbol);
  return it == state.quotes.end() ? nullptr : &it->second;
}

// Pads the key to 20 columns and the value to 12, then trims trailing spaces, so a row with no
// current-state part ends at its value.
std::string row(std::string_view key, const std::string& value, const std::string& now = {}) {
  std::string line = fmt::format("  {:<20} {:<12}", key, value);
  if (!now.empty()) line += now;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string size_limit(const std::optional<double>& v) {
  return v ? format_size(*v) : "none";
}

}  // namespace

RiskGate::RiskGate(RiskSettings settings, std::optional<LockoutFile> file,
                   std::optional<Lockout> lock)
    : settings_(std::move(settings)), file_(std::move(file)), lock_(lock) {}

// Without a path, the lock lives only in memory. A file that cannot be read or parsed makes
// opening fail rather than start unlocked, and a lock stored on an earlier day loads but is not in
// force.
Result<RiskGate> RiskGate::open(RiskSettings settings,
                                std::optional<std::filesystem::path> lock_path) {
  if (!lock_path) return RiskGate(std::move(settings));
  LockoutFile file(*lock_path);
  auto lock = file.load();
  if (!lock) return lock.error();
  return RiskGate(std::move(settings), std::move(file), lock.value());
}

// A lock is in force only on the New York day it was set. After midnight lock_ still holds it, but
// this returns null.
const Lockout* RiskGate::lock_in_force(std::int64_t now_ms) const {
  return lock_ && in_force(*lock_, now_ms) ? &*lock_ : nullptr;
}

// day_pl_ is refreshed on every call, before the lock test, so the header and help stay current
// while locked.
std::optional<std::string> RiskGate::observe(const AppState& state, std::int64_t now_ms) {
  day_pl_ = day_pl_of(state);
  if (lock_in_force(now_ms) != nullptr) return std::nullopt;
  std::optional<Lockout> due = lock_due(settings_, day_pl_, now_ms);
  if (!due) return std::nullopt;
  // The lock takes effect in memory even when saving fails; the message then says it will not
  // survive a restart.
  lock_ = due;
  std::string text = locked_text(*due) + ": only exits and cancels until midnight in New York";
  if (file_) {
    if (Status s = file_->save(*due); !s) {
      text += fmt::format(" (not kept across a restart: {})", s.error().to_string());
    }
  }
  // Text is returned only by the call that sets the lock; later calls on the same day return
  // nothing.
  return text;
}

// The P/L is recomputed from the given state rather than taken from day_pl_, so each check uses
// the state its request was planned on.
RiskVerdict RiskGate::check(const Request& request, const AppState& state,
                            std::int64_t now_ms) const {
  const std::string* symbol = nullptr;
  if (const auto* p = std::get_if<PlaceOrder>(&request)) symbol = &p->symbol;
  if (const auto* c = std::get_if<ClosePosition>(&request)) symbol = &c->symbol;
  if (const auto* c = std::get_if<CancelOrder>(&request)) symbol = &c->symbol;
  if (const auto* m = std::get_if<ModifyOrder>(&request)) symbol = &m->order.symbol;
  const RiskInput input{.request = request,
                        .exposure = exposure_of(state, *symbol),
                        .quote = quote_of(state, *symbol),
                        .settings = settings_,
                        .day_pl = day_pl_of(state),
                        .lock = lock_ ? &*lock_ : nullptr,
                        .now_ms = now_ms,
                        .recent = recent_.orders()};
  return check_order(input);
}

// Only placed orders are recorded, and they make up the recent list that check passes to
// check_order.
void RiskGate::sent(const Request& request, std::int64_t now_ms) {
  if (const auto* p = std::get_if<PlaceOrder>(&request)) recent_.record(*p, now_ms);
}

// Stops at the first failing request and returns its refusal. Nothing is recorded, so a review can
// run any number of times.
std::optional<std::string> RiskGate::preview(const GateQuestion& question) const {
  for (const Request& request : question.requests) {
    const RiskVerdict verdict = check(request, question.state, question.now_ms);
    if (!verdict.passed()) return refusal_text(verdict);
  }
  return std::nullopt;
}

std::optional<std::string> RiskGate::gate(const GateQuestion& question) {
  // Recording happens only after every request has passed, which keeps a refused batch out of the
  // recent list.
  if (auto refused = preview(question)) return refused;
  for (const Request& request : question.requests) sent(request, question.now_ms);
  return std::nullopt;
}

DayLossView RiskGate::view(std::int64_t now_ms) const {
  DayLossView v;
  v.day_pl = day_pl_;
  v.limit = settings_.daily_loss_limit;
  if (const Lockout* lock = lock_in_force(now_ms)) v.lock = *lock;
  return v;
}

DayLossLine RiskGate::header_line(std::int64_t now_ms) const {
  DayLossLine line;
  line.day_pl = day_pl_;
  if (settings_.daily_loss_limit) {
    line.limit = fmt::format("(limit {})", format_limit(*settings_.daily_loss_limit));
  }
  if (const Lockout* lock = lock_in_force(now_ms)) line.locked = locked_text(*lock);
  return line;
}

std::vector<std::string> RiskGate::help_lines(const AppState& state, std::string_view symbol,
                                              std::int64_t now_ms) const {
  const RiskSettings& s = settings_;
  const Exposure e = exposure_of(state, symbol);
  const std::string sym(symbol.empty() ? "-" : symbol);
  std::vector<std::string> out;
  out.push_back("Risk limits (exits and cancels always pass):");
  out.push_back(row("max_order_quantity", size_limit(s.max_order_quantity)));
  out.push_back(
      row("max_order_value", s.max_order_value ? format_number(*s.max_order_value, 2) : "none"));
  std::string position_now = fmt::format("{} position {}", sym, format_size(e.position));
  if (s.max_position) {
    // Example: max_position 100 with a position of -30 shows 70 to go.
    position_now += fmt::format(", {} to go", format_size(*s.max_position - std::fabs(e.position)));
  }
  out.push_back(row("max_position", size_limit(s.max_position), position_now));
  std::string orders_now = fmt::format("{} working {}", sym, e.working_orders);
  out.push_back(row("max_open_orders",
                    s.max_open_orders ? std::to_string(*s.max_open_orders) : "none", orders_now));
  out.push_back(row("price_band_percent", format_number(s.band_percent(), 2) + "%"));
  out.push_back(
      row("duplicate_window_ms", s.duplicate_window() > 0
                                     ? format_number(static_cast<double>(s.duplicate_window()), 0)
                                     : "off"));
  std::string loss_now;
  if (const Lockout* lock = lock_in_force(now_ms)) {
    loss_now = locked_text(*lock) + " until midnight in New York";
  } else if (day_pl_) {
    loss_now = "day P/L " + format_signed(*day_pl_, 2);
    if (s.daily_loss_limit) {
      // Example: limit 500 and a day P/L of -120 show 380 to go; lock_due sets the lock when this
      // reaches 0.
      loss_now += fmt::format(", {} to go", format_number(*s.daily_loss_limit + *day_pl_, 2));
    }
  }
  out.push_back(row("daily_loss_limit",
                    s.daily_loss_limit ? format_limit(*s.daily_loss_limit) : "none", loss_now));
  return out;
}

}  // namespace lodestar::tui
