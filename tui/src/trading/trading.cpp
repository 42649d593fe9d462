/*
 * Turns hotkeys, the cancel key and confirmations into broker Requests queued as WorkerJobs, and
 * turns the worker's answers back into messages. A hotkey goes through run's guards, then execute,
 * which plans it and may defer it until the symbol's increments are looked up. submit then sends
 * at once on a paper account or opens a confirmation dialog on a live one. send passes the batch
 * through the order gate, queues one job per request and records each in sent_. on_answer matches
 * replies by job id and says the result. in_flight_ counts the outstanding requests under a label
 * string and blocks repeats, and the take_* methods drain the outboxes the caller reads.
 */
#include "trading/trading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "keys/key_map.hpp"
#include "keys/keys_text.hpp"
#include "trading/answer_text.hpp"

namespace lodestar::tui {

namespace {

// The label is also the in-flight key, so the same action on the same symbol is blocked while a
// different action may run. FlattenAll's label has no symbol, so one flatten blocks every other.
std::string label_of(Action action, std::string_view symbol) {
  // flatten_all is the account's, whatever is focused.
  if (symbol.empty() || action == Action::FlattenAll) return std::string(action_name(action));
  return fmt::format("{} {}", action_name(action), symbol);
}

// Whether a plan for `action` can change with the instrument's increments.
bool needs_increments(const Hotkey& hotkey) {
  // CancelAll and FlattenAll never depend on increments, and ClosePosition does only when it
  // carries a price_offset; every other action does.
  switch (hotkey.action) {
    case Action::CancelAll:
    case Action::FlattenAll:
      return false;
    case Action::ClosePosition:
      return hotkey.price_offset.has_value();
    default:
      return true;
  }
}

bool is_live(const AppState& state) {
  // Live unless an account is selected and says paper_money is true; no account, or an unset flag,
  // counts as live and so asks for confirmation.
  return !(state.current_account && state.current_account->paper_money.value_or(false));
}

std::string describe_all(const std::vector<Request>& requests) {
  if (requests.empty()) return {};
  std::string text = describe(requests.front());
  // For example, three requests give "{first} and 2 more".
  if (requests.size() > 1) text += fmt::format(" and {} more", requests.size() - 1);
  return text;
}

std::string account_title(const AppState& state) {
  const char* kind = is_live(state) ? "LIVE" : "Paper";
  if (!state.current_account) return fmt::format("{} account", kind);
  const Account& a = *state.current_account;
  if (a.account_code) return fmt::format("{} account {} ({})", kind, a.id, *a.account_code);
  return fmt::format("{} account {}", kind, a.id);
}

std::string number(double v) {
  return fmt::format("{}", v);
}

std::string binding_params(const Hotkey& h) {
  std::string out;
  // Quantity is listed only for the limit and stop actions.
  if (h.quantity && (h.action == Action::LimitBuy || h.action == Action::LimitSell ||
                     h.action == Action::StopSell || h.action == Action::StopBuy)) {
    out += "quantity " + number(*h.quantity);
  }
  if (h.price_offset && h.action != Action::CancelAll && h.action != Action::FlattenAll) {
    if (!out.empty()) out += "  ";
    out += "price_offset " + number(*h.price_offset);
  }
  return out;
}

const PriceQuote* quote_of(const AppState& state, std::string_view symbol) {
  auto it = state.quotes.find(std::string(symbol));
  return it == state.quotes.end() ? nullptr : &it->second;
}

bool is_confirm_key(const Chord& chord) {
  // Only plain Enter or a plain 'y' confirms; any other chord cancels in on_confirm_key.
  if (chord.mods != 0) return false;
  if (chord.is_special) return chord.special == SpecialKey::Enter;
  return chord.ch == U'y';
}

}  // namespace

// std::visit calls the overload for the Request's alternative, and the ok or error result comes
// back with the job's id so on_answer can find its Sent record.
WorkerAnswer run_job(BrokerHandle& handle, const WorkerJob& job) {
  struct Call {
    BrokerHandle& handle;
    Result<std::string> operator()(const PlaceOrder& o) const {
      return handle.place_order(new_order_of(o));
    }
    Result<std::string> operator()(const ModifyOrder& m) const {
      return handle.modify_order(m.order_id, new_order_of(m.order));
    }
    Result<std::string> operator()(const ClosePosition& c) const {
      return handle.close_position(c.position_code, c.symbol);
    }
    Result<std::string> operator()(const CancelOrder& c) const {
      return handle.cancel_order(c.account, c.order_id);
    }
  };
  return WorkerAnswer{job.id, std::visit(Call{handle}, job.what)};
}

TradingController::TradingController(std::vector<Hotkey> hotkeys, OrderGate gate)
    : hotkeys_(std::move(hotkeys)), gate_(std::move(gate)) {}

void TradingController::say(std::string text, MessageKind kind, std::int64_t now_ms) {
  messages_.push_back(Message{one_line(text), now_ms, kind});
}

std::uint64_t TradingController::queue(Request what) {
  // Ids start at 1 and only grow, so each job's id is unique within this controller.
  const std::uint64_t id = next_id_++;
  jobs_.push_back(WorkerJob{id, std::move(what)});
  return id;
}

bool TradingController::on_hotkey(const Chord& chord, const TradingContext& context) {
  const Hotkey* hotkey = find_hotkey(hotkeys_, chord);
  if (hotkey == nullptr) return false;
  run(*hotkey, context);
  return true;
}

void TradingController::run(const Hotkey& hotkey, const TradingContext& context) {
  const std::string symbol(context.focused_symbol);
  const std::string label = label_of(hotkey.action, symbol);
  // Checked in this order: an open confirmation, then disconnection, then the same label still in
  // flight.
  if (confirm_) return say(label + ": a confirmation is open", MessageKind::Error, context.now_ms);
  if (!context.connected) {
    return say(label + ": refused while disconnected", MessageKind::Error, context.now_ms);
  }
  if (in_flight_.count(label) != 0) {
    return say(label + ": order in flight", MessageKind::Error, context.now_ms);
  }
  execute(hotkey, symbol, context);
}

Plan TradingController::plan_for(const Hotkey& hotkey, std::string_view symbol,
                                 const TradingContext& context, bool* increments_known) const {
  const Instrument* known =
      context.instruments ? context.instruments->find(std::string(symbol)) : nullptr;
  // When the cache lacks the symbol, planning uses the default Increments and the caller learns
  // they were not known.
  if (increments_known != nullptr) *increments_known = known != nullptr;
  const PlanInput input{context.state, symbol, quote_of(context.state, symbol),
                        known != nullptr ? Increments::of(*known) : Increments{},
                        context.platform_close};
  return plan_action(input, hotkey);
}

void TradingController::execute(const Hotkey& hotkey, const std::string& symbol,
                                const TradingContext& context, bool looked_up) {
  const std::string label = label_of(hotkey.action, symbol);
  bool known = false;
  Plan plan = plan_for(hotkey, symbol, context, &known);
  // Deferred only when the instrument is unknown, this is not the replay after a look-up, the
  // action depends on increments, and the plan is not already finally refused; a final refusal is
  // said at once instead.
  if (!known && !looked_up && needs_increments(hotkey) && !(plan.refused() && plan.refusal_final)) {
    // Planned again, with the freshest quote, once the increments are here
    // (a look-up already under way, e.g. the focus's, is waited for).
    deferred_.push_back(Deferred{hotkey, symbol});
    // Counting the deferred hotkey as in flight blocks repeat presses until on_instrument releases
    // it.
    ++in_flight_[label];
    const bool asked = std::find(lookups_.begin(), lookups_.end(), symbol) != lookups_.end();
    // A symbol is listed once, and not at all when the cache already has its look-up pending;
    // on_instrument is expected either way.
    if (!asked && !(context.instruments && context.instruments->pending(symbol))) {
      lookups_.push_back(symbol);
    }
    return say(label + ": fetching instrument details", MessageKind::Info, context.now_ms);
  }
  if (plan.refused()) return say(plan.refusal, MessageKind::Error, context.now_ms);
  submit(std::move(plan.requests), label, context, plan.always_confirm);
}

void TradingController::submit(std::vector<Request> requests, std::string flight,
                               const TradingContext& context, bool always_confirm,
                               std::optional<MoveStart> move) {
  // On paper, unless the action always asks, the requests go straight to send without a dialog.
  if (!always_confirm && !is_live(context.state)) {
    if (move) return send_move(std::move(requests), flight, std::move(*move), context);
    send(std::move(requests), flight, context);
    return;
  }
  // Only one confirmation at a time; a second one is refused, not queued.
  if (confirm_) return say(flight + ": a confirmation is open", MessageKind::Error, context.now_ms);

  Dialog dialog;
  dialog.kind = Dialog::Kind::Confirm;
  dialog.title = account_title(context.state) + ": send this?";
  if (requests.size() == 1) {
    dialog.lines = confirmation_lines(requests.front());
  } else {
    for (const Request& r : requests) dialog.lines.push_back(describe(r));
  }
  if (move && move->replacement) {
    dialog.lines.push_back("then, once cancelled: " + describe(Request{*move->replacement}));
  }
  dialog.footer = "y/Enter send   any other key cancels";
  dialog_ = std::move(dialog);
  // The requests stay here, not in the dialog, so what is sent is exactly what was shown.
  confirm_ = Confirm{std::move(requests), std::move(flight), std::move(move)};
}

void TradingController::on_confirm_key(const Chord& chord, const TradingContext& context) {
  if (!confirm_) return;
  // Taken out and cleared first, so every branch below, including "not sent", closes the dialog.
  Confirm confirm = std::move(*confirm_);
  confirm_.reset();
  dialog_.reset();
  const std::string what = describe_all(confirm.requests);
  if (!is_confirm_key(chord)) return say(what + ": not sent", MessageKind::Info, context.now_ms);
  // The connection is checked again because it may have dropped while the dialog was open.
  if (!context.connected) {
    return say(what + ": not sent (disconnected)", MessageKind::Error, context.now_ms);
  }
  if (confirm.move) {
    return send_move(std::move(confirm.requests), confirm.flight, std::move(*confirm.move),
                     context);
  }
  send(std::move(confirm.requests), confirm.flight, context);
}

void TradingController::dismiss(const TradingContext& context) {
  if (!confirm_) return;
  const std::string what = describe_all(confirm_->requests);
  confirm_.reset();
  dialog_.reset();
  say(what + ": not sent", MessageKind::Info, context.now_ms);
}

bool TradingController::send(std::vector<Request> requests, const std::string& flight,
                             const TradingContext& context, const std::string& move_order) {
  const std::int64_t now_ms = context.now_ms;
  // The gate judges the whole batch, and a refusal sends none of it.
  if (auto refusal = gate_.refusal(GateQuestion{context.state, requests, now_ms})) {
    say(flight + ": " + *refusal, MessageKind::Error, now_ms);
    return false;
  }
  const std::string what = describe_all(requests);
  // Each request gets its own job and Sent record and adds one to the flight's count, so a
  // cancel_all of three orders stays in flight until the third answer lands.
  for (Request& r : requests) {
    std::string description = describe(r);
    const std::uint64_t id = queue(std::move(r));
    sent_[id] = Sent{flight, std::move(description), move_order};
    ++in_flight_[flight];
  }
  say(what + " sent", MessageKind::Info, now_ms);
  return true;
}

void TradingController::landed(const std::string& flight) {
  auto it = in_flight_.find(flight);
  // An unknown flight is ignored; a count that reaches zero removes the key and frees the action.
  if (it != in_flight_.end() && --it->second <= 0) in_flight_.erase(it);
}

void TradingController::cancel(const Order* selected, const TradingContext& context) {
  if (confirm_) return say("cancel: a confirmation is open", MessageKind::Error, context.now_ms);
  if (!context.connected) {
    return say("cancel: refused while disconnected", MessageKind::Error, context.now_ms);
  }
  if (selected == nullptr) {
    return say("cancel: select a working order in the orders pane", MessageKind::Error,
               context.now_ms);
  }
  Plan plan = plan_cancel(context.state, *selected);
  if (plan.refused()) return say(plan.refusal, MessageKind::Error, context.now_ms);
  // The flight names the order id, so repeated cancels of one order are blocked while other orders
  // can still be cancelled.
  const std::string flight =
      "cancel order " + std::get<CancelOrder>(plan.requests.front()).order_id;
  if (in_flight_.count(flight) != 0) {
    return say(flight + ": order in flight", MessageKind::Error, context.now_ms);
  }
  submit(std::move(plan.requests), flight, context);
}

std::vector<std::string> TradingController::take_lookups() {
  // Empties the list as it is returned, so each symbol is handed out once.
  return std::exchange(lookups_, {});
}

void TradingController::on_instrument(const std::string& symbol, const TradingContext& context) {
  std::vector<Deferred> waiting;
  // Every hotkey waiting for this symbol is taken out, in the order pressed, before any is
  // replayed.
  for (auto it = deferred_.begin(); it != deferred_.end();) {
    if (it->symbol == symbol) {
      waiting.push_back(*it);
      it = deferred_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Deferred& d : waiting) {
    const std::string label = label_of(d.hotkey.action, d.symbol);
    // Releases the count taken at deferral before execute, whose send may take it again.
    landed(label);
    if (!context.connected) {
      say(label + ": refused while disconnected", MessageKind::Error, context.now_ms);
    } else {
      // A failed look-up is asked again next time; this once the defaults stand.
      execute(d.hotkey, d.symbol, context, true);
    }
  }
  // Moves waiting for the same symbol are handled after the hotkeys.
  moves_looked_up(symbol, context);
}

void TradingController::on_answer(const WorkerAnswer& answer, const TradingContext& context) {
  auto sent = sent_.find(answer.id);
  // An id with no Sent record is ignored, so a repeated answer does nothing.
  if (sent == sent_.end()) return;
  const Sent record = std::move(sent->second);
  sent_.erase(sent);
  landed(record.flight);
  const Result<std::string>* text = &answer.result;
  // The trader reads the gist; the log pane keeps the whole answer.
  if (text->ok()) {
    say(record.description + " sent: " + answer_summary(text->value()), MessageKind::Info,
        context.now_ms);
    details_.push_back(Message{one_line(record.description + " answer: " + text->value()),
                               context.now_ms, MessageKind::Info});
  } else {
    say(record.description + " failed: " + failure_summary(text->error()), MessageKind::Error,
        context.now_ms);
    details_.push_back(
        Message{one_line(record.description + " failed: " + text->error().to_string()),
                context.now_ms, MessageKind::Error});
  }
  // After the answer's own line: what it means for the move.
  if (!record.move_order.empty()) {
    // The move's follow-up is said after the answer's own line, with the failure summary when the
    // request failed.
    move_answered(record.move_order, text->ok(), text->ok() ? "" : failure_summary(text->error()),
                  context);
  }
}

std::vector<std::string> TradingController::help_lines(const TradingContext& context) const {
  std::vector<std::string> lines;
  const std::string_view symbol = context.focused_symbol;
  if (hotkeys_.empty()) {
    lines.push_back("No hotkeys configured ([[hotkeys]] is empty).");
  } else {
    lines.push_back(symbol.empty() ? std::string("Hotkeys (no symbol focused)")
                                   : fmt::format("Hotkeys: what each does now for {}", symbol));
    for (const Hotkey& h : hotkeys_) {
      std::string effect;
      if (!context.connected) {
        effect = "refused while disconnected";
      } else {
        bool known = false;
        // Plans each binding against the current state without sending anything; plan_for is
        // const.
        const Plan plan = plan_for(h, symbol, context, &known);
        if (plan.refused()) {
          effect = "refused: " + plan.reason;
        } else {
          effect.clear();
          for (const Request& r : plan.requests) {
            if (!effect.empty()) effect += "; ";
            effect += describe(r);
          }
          // Warns that the effect shown may change once the symbol's increments arrive.
          if (!known && needs_increments(h)) effect += " (increments not known yet)";
        }
      }
      // Key, action and parameters are padded to 10, 15 and 30 columns so the effects line up.
      lines.push_back(printable(fmt::format("  {:<10} {:<15}{:<30}{}", h.binding.key,
                                            h.binding.action, binding_params(h), effect)));
    }
  }
  lines.push_back(is_live(context.state)
                      ? "LIVE account: every order and cancel asks first (y/Enter sends, any "
                        "other key cancels)."
                      : "Paper account: orders are sent at once.");
  // The risk limits in force, when the gate has any.
  std::vector<std::string> limits = gate_.describe(context.state, symbol, context.now_ms);
  // The limits section, with its blank separator, appears only when the gate reports limits.
  if (!limits.empty()) {
    lines.emplace_back();
    lines.insert(lines.end(), limits.begin(), limits.end());
  }
  lines.emplace_back();
  lines.push_back("Keys");
  for (std::string& line : builtin_help_lines()) lines.push_back(std::move(line));
  return lines;
}

Dialog TradingController::help(const TradingContext& context) const {
  Dialog dialog;
  dialog.kind = Dialog::Kind::Help;
  dialog.title = "Help";
  dialog.lines = help_lines(context);
  dialog.footer = "Up/Down scroll   Esc closes";
  return dialog;
}

std::vector<WorkerJob> TradingController::take_jobs() {
  // Each take_* call hands over the pending items and empties the outbox, so the caller sees each
  // one once.
  return std::exchange(jobs_, {});
}

std::vector<Message> TradingController::take_messages() {
  return std::exchange(messages_, {});
}

std::vector<Message> TradingController::take_details() {
  return std::exchange(details_, {});
}

}  // namespace lodestar::tui
