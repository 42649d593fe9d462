/*
 * Drives the terminal app by joining a broker Session, a Worker that runs broker calls off this
 * thread, the watch list and optional trading-desk callbacks (desk_) into one view model. Each
 * loop turn calls pump. It drains session events into state_ through apply, rebuilds the watch
 * list when positions, orders or accounts change, runs the hooks, routes worker answers by job id
 * through routes_, runs worker replies and refreshes the connection line. Watch, desk and key
 * handlers all return Effects, and apply(Effects) is where those reach the model, the log, dialogs
 * and the worker. Keys go through key_mode to a command table and then to run_command.
 */
#include "app/app.hpp"

#include <algorithm>
#include <ctime>
#include <utility>
#include <variant>

#include "lodestar/core/gap_report.hpp"
#include "view/format.hpp"
#include "view/list_scroll.hpp"
#include "view/view_data.hpp"
#include "view/wall_clock.hpp"

namespace lodestar::tui {

namespace {

using Clock = std::chrono::steady_clock;

// Formats the instant with the UTC offset in force at that same instant, so each log line carries
// local time.
std::string clock_text(std::int64_t ms) {
  return format_clock(ms, local_utc_offset_s(ms));
}

// Events after which the symbols of positions and orders may have changed.
bool touches_watch(const BrokerEvent& event) {
  // Any of these kinds causes one watch-list rebuild per pump, done after all drained events are
  // applied.
  return std::holds_alternative<event::PositionsSnapshot>(event) ||
         std::holds_alternative<event::OrdersSnapshot>(event) ||
         std::holds_alternative<event::AccountsUpdated>(event) ||
         std::holds_alternative<event::AccountSwitched>(event);
}

// Longest symbol the Add symbol dialog accepts; characters beyond it are ignored.
constexpr std::size_t kMaxSymbolInput = 32;

}  // namespace

App::App(Session& session, Worker& worker, AppOptions options)
    : session_(session),
      worker_(worker),
      options_(std::move(options)),
      watch_(options_.watch_flags, options_.watchlist_file, options_.watchlist_error) {
  // The view model reads the state through this pointer, and install_state sets it again.
  model_.state = &state_;
  // A reconnect replaces the whole state the same way start does, then reports it.
  session_.on_connected([this](AppState state) {
    install_state(std::move(state));
    say("reconnected", MessageKind::Info, epoch_ms());
  });
  session_.on_failed([this](const std::string& text, bool stopped) {
    say(std::string(stopped ? "reconnect refused, not retrying: " : "reconnect failed: ") + text,
        MessageKind::Error, epoch_ms());
  });
}

// The watch list is loaded before the state goes in, so its effects are applied first; the hook
// then sees the installed state.
void App::start(AppState state, std::int64_t now_ms) {
  apply(watch_.load(now_ms), now_ms);
  install_state(std::move(state));
  if (state_hook_) apply(state_hook_(state_, now_ms), now_ms);
}

void App::install_state(AppState state) {
  state_ = std::move(state);
  model_.state = &state_;
  // Broker name and the market-data flag are refreshed only while a handle exists; otherwise the
  // previous values stay.
  if (const auto& handle = session_.handle()) {
    model_.broker_name = handle->broker_name();
    model_.streams_market_data = handle->streams_market_data();
  }
  // Depth, prints, quote times and the last-event time belong to the old session and would
  // otherwise show stale data.
  model_.depth.reset();
  model_.prints.clear();
  model_.quote_received_ms.clear();
  model_.last_event_ms.reset();
  const std::int64_t now_ms = epoch_ms();
  apply(watch_.new_session(model_, connected()), now_ms);
}

// View-only data is taken from the event before it moves into state_. E.g. an OrderRejected with
// symbol "ABC", an empty reason and code "X" says "Order rejected (ABC): X".
void App::apply(BrokerEvent event, std::int64_t now_ms) {
  const std::string& focused = model_.focused_symbol;
  if (auto* quote = std::get_if<event::QuoteUpdated>(&event)) {
    model_.quote_received_ms[quote->quote.symbol] = now_ms;
  } else if (auto* depth = std::get_if<event::DepthUpdated>(&event)) {
    // Depth and prints are kept only for the focused symbol; those for other symbols are dropped
    // here.
    if (depth->symbol == focused) model_.depth = *depth;
  } else if (auto* trade = std::get_if<event::TimeAndSaleTrade>(&event)) {
    if (trade->symbol == focused) {
      // Classed against the inside as it stands when the print arrives.
      const PriceQuote* quote = find_quote(state_, focused);
      model_.prints.push(*trade, quote ? quote->bid : std::nullopt,
                         quote ? quote->ask : std::nullopt);
    }
  } else if (auto* rejected = std::get_if<event::OrderRejected>(&event)) {
    std::string text = "Order rejected";
    if (!rejected->symbol.empty()) text += " (" + rejected->symbol + ")";
    text += ": " + (rejected->reason.empty() ? rejected->code : rejected->reason);
    say(std::move(text), MessageKind::Error, now_ms);
  } else if (auto* gap = std::get_if<event::WhileDisconnected>(&event)) {
    say(gap_summary(*gap), MessageKind::Info, now_ms);
  }
  // StreamIdle doesn't count as activity, so last_event_ms keeps the time of the last real event.
  if (!std::holds_alternative<event::StreamIdle>(event)) model_.last_event_ms = now_ms;
  state_.apply(std::move(event));
}

// Runs once per loop turn and returns whether anything needs redrawing. The order is session
// events, then their follow-ups, then worker answers and replies, then the connection line.
bool App::pump(Clock::time_point now, std::int64_t now_ms) {
  bool changed = false;
  std::vector<BrokerEvent> events;
  session_.drain(events, now);
  bool rebuild = false;
  for (auto& event : events) {
    rebuild = rebuild || touches_watch(event);
    const bool idle = std::holds_alternative<event::StreamIdle>(event);
    apply(std::move(event), now_ms);
    // Idle events are applied but don't mark the screen changed.
    changed = changed || !idle;
  }
  if (rebuild) apply(watch_.rebuild(model_, connected()), now_ms);
  // Hooks run only when a non-idle event arrived, and after the rebuild so they see the new watch
  // list.
  if (changed && state_hook_) apply(state_hook_(state_, now_ms), now_ms);
  // Order moves follow the order reports.
  if (changed && desk_.state) apply(desk_.state(context(now_ms)), now_ms);

  std::vector<Answer> answers;
  worker_.take_answers(answers);
  // Each answer counts as a change, even if its route is gone.
  for (const Answer& answer : answers) {
    route(answer, now_ms);
    changed = true;
  }
  // A new session's connect, run on the worker.
  std::vector<Reply> replies;
  worker_.take_replies(replies);
  // Replies are callables queued by the worker and run here, on this thread.
  for (auto& reply : replies) {
    reply();
    changed = true;
  }

  session_.tick(now);
  const Connection before = model_.connection;
  update_connection(now, now_ms);
  // Only these three fields decide a redraw; because the retry time moves in whole seconds, a
  // countdown redraws once a second.
  if (model_.connection.state != before.state ||
      model_.connection.retry_at_ms != before.retry_at_ms ||
      model_.connection.stopped_reason != before.stopped_reason) {
    changed = true;
  }
  return changed;
}

bool App::apply(Effects fx, std::int64_t now_ms) {
  // Read before any field is moved out.
  const bool changed = !fx.empty();
  for (Message& m : fx.messages) say(std::move(m.text), m.kind, m.time_ms);
  for (const Message& m : fx.log_lines) model_.log.lines.push(clock_text(m.time_ms) + " " + m.text);
  // Close comes before open, so an Effects that does both ends with the new dialog showing.
  if (fx.close_dialog) model_.dialog.reset();
  if (fx.open) model_.dialog = std::move(fx.open);
  if (fx.day_loss) model_.day_loss = std::move(*fx.day_loss);
  // The flag guards the assignment, so an Effects that doesn't set it leaves the current ticket
  // alone.
  if (fx.set_ticket) model_.ticket = std::move(fx.ticket);
  if (fx.replacing) model_.replacing = std::move(*fx.replacing);
  if (fx.redraw) repaint_ = true;
  // Look-ups first: the focus's look-up goes out before its book.
  for (const std::string& symbol : fx.look_ups) look_up(symbol, now_ms);
  for (BrokerJob& job : fx.jobs) submit(std::move(job), now_ms);
  return changed;
}

// Hands a broker call to the worker, recording under a fresh id where its answer must go and which
// session sent it.
void App::submit(BrokerJob job, std::int64_t now_ms) {
  const SharedBrokerHandle& handle = session_.handle();
  if (!handle) {
    // No session to call: an order is answered at once as a failure; a
    // subscription is asked again by the next session.
    if (job.owner == JobOwner::Trading && desk_.answer) {
      apply(desk_.answer(job.ref,
                         Error::io("no session, not sent").with_cause(Error::Cause::Disconnected),
                         context(now_ms)),
            now_ms);
    }
    return;
  }
  const std::uint64_t id = next_job_++;
  Route r;
  r.to = job.owner == JobOwner::Trading ? Route::To::Trading : Route::To::Subscription;
  r.ref = job.ref;
  r.text = std::move(job.failure);
  // The generation lets route tell an answer from an earlier session apart from one of the current
  // session.
  r.generation = session_.generation();
  routes_.emplace(id, std::move(r));
  worker_.submit(handle, id, std::move(job.call));
}

void App::route(const Answer& answer, std::int64_t now_ms) {
  auto it = routes_.find(answer.id);
  // An answer with no route is dropped.
  if (it == routes_.end()) return;
  // The route is taken out and erased before any handler runs, because handlers can submit jobs
  // that add routes.
  const Route r = std::move(it->second);
  routes_.erase(it);
  switch (r.to) {
    case Route::To::Trading: {
      if (!desk_.answer) return;
      // Success without a string in the value becomes an empty string; a failure keeps its error.
      Result<std::string> text = answer.result ? Result<std::string>(std::string())
                                               : Result<std::string>(answer.result.error());
      if (answer.result) {
        if (const auto* s = std::get_if<std::string>(&*answer.result)) text = *s;
      }
      apply(desk_.answer(r.ref, text, context(now_ms)), now_ms);
      break;
    }
    case Route::To::Subscription:
      // A failure of an earlier session's subscription is not this one's.
      if (!answer.result && !r.text.empty() && r.generation == session_.generation()) {
        say(r.text + answer.result.error().to_string(), MessageKind::Error, now_ms);
      }
      break;
    // A successful answer holding anything other than an Instrument turns into this default error.
    case Route::To::Instrument: {
      Result<Instrument> info = Error::io("no instrument in the answer");
      if (!answer.result) {
        info = answer.result.error();
      } else if (const auto* found = std::get_if<Instrument>(&*answer.result)) {
        info = *found;
      }
      instrument_arrived(r.text, info, now_ms);
      break;
    }
  }
}

void App::look_up(const std::string& symbol, std::int64_t now_ms) {
  // A cached entry answers at once. A copy is passed because instrument_arrived writes to the same
  // cache through finish.
  if (const Instrument* known = instruments_.find(symbol)) {
    const Instrument copy = *known;
    instrument_arrived(symbol, copy, now_ms);
    return;
  }
  if (!instruments_.begin(symbol)) return;  // the one under way answers for all
  const SharedBrokerHandle& handle = session_.handle();
  // Even this failure goes through instrument_arrived, which finishes the look-up begun above.
  if (!handle) {
    instrument_arrived(symbol, Error::io("not connected"), now_ms);
    return;
  }
  const std::uint64_t id = next_job_++;
  // Instrument routes carry no ref; the symbol travels in text.
  routes_.emplace(id, Route{Route::To::Instrument, 0, symbol, session_.generation()});
  // The symbol is captured by value because the call runs later, on the worker.
  worker_.submit(handle, id, [symbol](BrokerHandle& h) -> Result<JobValue> {
    auto info = h.get_instrument_info(symbol);
    if (!info) return info.error();
    return JobValue{std::move(info).value()};
  });
}

void App::instrument_arrived(const std::string& symbol, const Result<Instrument>& info,
                             std::int64_t now_ms) {
  // The cache is updated first; the watch and desk effects are then merged into one Effects and
  // applied together.
  instruments_.finish(symbol, info);
  Effects fx = watch_.instrument_arrived(model_, symbol, info, connected(), now_ms);
  if (desk_.instrument) fx.add(desk_.instrument(symbol, context(now_ms)));
  apply(std::move(fx), now_ms);
}

// Bundles the model, handle, time, instrument cache and key table for the desk callbacks.
KeyContext App::context(std::int64_t now_ms) const {
  return KeyContext{model_, session_.handle(), now_ms, instruments_, options_.keys};
}

void App::update_connection(Clock::time_point now, std::int64_t now_ms) {
  Connection& c = model_.connection;
  c.state = session_.link();
  c.retry_at_ms.reset();
  if (auto at = session_.retry_at()) {
    // Whole seconds, so the countdown changes (and redraws) once a second.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count();
    c.retry_at_ms = now_ms + std::max<std::int64_t>(0, left);
    *c.retry_at_ms -= *c.retry_at_ms % 1000;
  }
  c.stopped_reason = session_.stopped_reason();
}

// Lines go in as given, with no clock prefix.
void App::add_log_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) model_.log.lines.push(line);
}

// Every message is logged with its time and also becomes the status message.
void App::say(std::string text, MessageKind kind, std::int64_t now_ms) {
  model_.log.lines.push(clock_text(now_ms) + " " + text);
  model_.message = Message{std::move(text), now_ms, kind};
}

// Dialog first, then ticket, then log, so an open dialog takes keys even over the ticket.
KeyMode App::key_mode() const {
  if (model_.dialog) {
    switch (model_.dialog->kind) {
      case Dialog::Kind::Help:
        return KeyMode::Help;
      case Dialog::Kind::Quit:
        return KeyMode::Quit;
      case Dialog::Kind::Confirm:
        return KeyMode::Confirm;
      case Dialog::Kind::AddSymbol:
        return KeyMode::Input;
    }
  }
  if (model_.ticket) return KeyMode::Ticket;
  return model_.log.open ? KeyMode::Log : KeyMode::Normal;
}

// Returns whether the key was taken; an unbound key is taken only while a dialog is open.
bool App::handle_chord(const Chord& chord, Clock::time_point now, std::int64_t now_ms) {
  const KeyMode mode = key_mode();
  const KeyRow* row = options_.keys.find(mode, chord);
  // A dialog takes every key, even one it has no use for.
  if (row == nullptr) return model_.dialog.has_value();
  return run_command(*row, mode, chord, now, now_ms);
}

bool App::run_command(const KeyRow& row, KeyMode mode, const Chord& chord, Clock::time_point now,
                      std::int64_t now_ms) {
  constexpr std::size_t focusable = kFocusablePanes;
  const auto pane = pane_index(model_.focused_pane);
  // Up/Down/PageUp/PageDown move whatever the mode lists: the log's
  // scroll-back (Up is older), the help's first line, or the focused pane's
  // selection (a page there is one row).
  auto scroll = [&](long rows_up, long page) {
    if (mode == KeyMode::Log) {
      LogPane& log = model_.log;
      log.scroll = step_row(log.scroll, rows_up * page, log.lines.size());
    } else if (mode == KeyMode::Help) {
      Dialog& help = *model_.dialog;
      help.scroll = step_row(help.scroll, -rows_up * page, help.lines.size());
    } else {
      std::size_t& row = model_.selected[pane];
      row = step_row(row, -rows_up, pane_rows(model_, model_.focused_pane));
    }
  };
  constexpr long kPage = 10;
  switch (row.command) {
    case Command::NextPane:
      // Pane order wraps around. PreviousPane adds focusable first, so index 0 gives focusable - 1
      // instead of underflowing.
      model_.focused_pane = static_cast<Pane>((pane + 1) % focusable);
      break;
    case Command::PreviousPane:
      model_.focused_pane = static_cast<Pane>((pane + focusable - 1) % focusable);
      break;
    case Command::MoveUp:
      scroll(1, 1);
      break;
    case Command::MoveDown:
      scroll(-1, 1);
      break;
    case Command::PageUp:
      scroll(1, kPage);
      break;
    case Command::PageDown:
      scroll(-1, kPage);
      break;
    case Command::FocusSelected:
      // Nothing happens when no symbol is selected.
      if (auto symbol = selected_symbol(model_)) {
        apply(watch_.focus(model_, *symbol, connected()), now_ms);
      }
      break;
    case Command::AddSymbol:
      model_.dialog =
          Dialog{Dialog::Kind::AddSymbol, "Add symbol", {}, "", "Enter add   Esc cancel"};
      break;
    case Command::RemoveSymbol:
      // Removal works only in the watch pane; elsewhere a hint is shown.
      if (model_.focused_pane == Pane::Watch) {
        apply(watch_.remove_selected(model_, connected(), now_ms), now_ms);
      } else {
        say("d removes the selected symbol of the watch list", MessageKind::Info, now_ms);
      }
      break;
    case Command::OpenLog:
      model_.log.open = true;
      model_.log.scroll = 0;
      break;
    case Command::Reconnect:
      // When reconnect_now refuses, the message depends only on whether the session is connected.
      if (session_.reconnect_now(now)) {
        say("reconnecting...", MessageKind::Info, now_ms);
        // Updated at once, so the new state shows without waiting for the next pump.
        update_connection(now, now_ms);
      } else {
        say(session_.connected() ? "connected: nothing to reconnect" : "reconnecting already",
            MessageKind::Info, now_ms);
      }
      break;
    case Command::Redraw:
      repaint_ = true;
      break;
    // The log closes first, then a dialog; false tells the caller the key did nothing.
    case Command::Close:
      if (mode == KeyMode::Log) {
        model_.log.open = false;
      } else if (model_.dialog) {
        model_.dialog.reset();
      } else {
        return false;  // Esc with nothing open
      }
      break;
    case Command::Quit:
      model_.dialog = Dialog{Dialog::Kind::Quit,
                             "Quit lodestar-tui?",
                             {"Working orders stay with the broker."},
                             "",
                             "y quit   any other key stays"};
      break;
    case Command::QuitNow:
      model_.dialog.reset();
      quit_ = true;
      break;
    case Command::Submit: {
      // The input is moved out before the dialog is reset, then handed to the watch list.
      std::string symbol = std::move(model_.dialog->input);
      model_.dialog.reset();
      apply(watch_.add(model_, std::move(symbol), connected(), now_ms), now_ms);
      break;
    }
    case Command::TypeChar: {
      std::string& input = model_.dialog->input;
      // Only characters below 0x7F are taken, and ASCII lowercase becomes uppercase (e.g. 'e' to
      // 'E'). Input stops at kMaxSymbolInput characters.
      if (chord.ch < 0x7F && input.size() < kMaxSymbolInput) {
        char c = static_cast<char>(chord.ch);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        input += c;
      }
      break;
    }
    case Command::DeleteChar:
      if (!model_.dialog->input.empty()) model_.dialog->input.pop_back();
      break;
    case Command::Send:
    case Command::Refuse:
    case Command::CancelOrder:
    case Command::Help:
    case Command::Hotkey:
    case Command::OpenTicket:
    case Command::MoveOrderUp:
    case Command::MoveOrderDown:
    case Command::TicketKey: {
      // The trading desk's: orders, cancels, the help of the hotkeys, a
      // confirmation's answer.
      Effects fx;
      // Without a desk callback, fx stays empty.
      if (desk_.key) fx = desk_.key(row, chord, context(now_ms));
      // A confirmation nobody holds (no desk) closes unanswered.
      if (fx.empty() && mode == KeyMode::Confirm) fx.close_dialog = true;
      // The result is whether the desk's effects were non-empty.
      return apply(std::move(fx), now_ms);
    }
  }
  // Every other command counts as handled.
  return true;
}

}  // namespace lodestar::tui
