#include "app/app.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <variant>

#include "lodestar/core/gap_report.hpp"
#include "view/format.hpp"
#include "view/view_data.hpp"
#include "view/wall_clock.hpp"

namespace lodestar::tui {

namespace {

using Clock = std::chrono::steady_clock;

std::string clock_text(std::int64_t ms) {
  return format_clock(ms, local_utc_offset_s(ms));
}

// Events after which the symbols of positions and orders may have changed.
bool touches_watch(const BrokerEvent& event) {
  return std::holds_alternative<event::PositionsSnapshot>(event) ||
         std::holds_alternative<event::OrdersSnapshot>(event) ||
         std::holds_alternative<event::AccountsUpdated>(event) ||
         std::holds_alternative<event::AccountSwitched>(event);
}

constexpr std::size_t kMaxSymbolInput = 32;

}  // namespace

App::App(Session& session, Worker& worker, AppOptions options)
    : session_(session), worker_(worker), options_(std::move(options)) {
  model_.state = &state_;
  session_.on_connected([this](AppState state) {
    install_state(std::move(state));
    say("reconnected", MessageKind::Info, epoch_ms());
  });
  session_.on_failed([this](const std::string& text, bool stopped) {
    say(std::string(stopped ? "reconnect refused, not retrying: " : "reconnect failed: ") + text,
        MessageKind::Error, epoch_ms());
  });
}

void App::start(AppState state, std::int64_t now_ms) {
  if (options_.watchlist_file) {
    file_.emplace(*options_.watchlist_file);
    auto loaded = file_->load();
    if (loaded) {
      saved_ = std::move(loaded).value();
    } else {
      // Reported and kept: the file is not written again this run.
      say(loaded.error().to_string(), MessageKind::Error, now_ms);
    }
  } else if (!options_.watchlist_error.empty()) {
    say(options_.watchlist_error, MessageKind::Error, now_ms);
  }
  install_state(std::move(state));
  if (state_hook_) state_hook_(*this, now_ms);
}

void App::install_state(AppState state) {
  state_ = std::move(state);
  model_.state = &state_;
  if (const auto& handle = session_.handle()) {
    model_.broker_name = handle->broker_name();
    model_.streams_market_data = handle->streams_market_data();
  }
  model_.depth.reset();
  model_.prints.clear();
  model_.quote_received_ms.clear();
  model_.last_event_ms.reset();
  quotes_asked_.clear();
  depth_symbol_.clear();
  rebuild_watch();
  subscribe_all();
}

void App::apply(BrokerEvent event, std::int64_t now_ms) {
  const std::string& focused = model_.focused_symbol;
  if (auto* quote = std::get_if<event::QuoteUpdated>(&event)) {
    model_.quote_received_ms[quote->quote.symbol] = now_ms;
  } else if (auto* depth = std::get_if<event::DepthUpdated>(&event)) {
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
  if (!std::holds_alternative<event::StreamIdle>(event)) model_.last_event_ms = now_ms;
  state_.apply(std::move(event));
}

bool App::pump(Clock::time_point now, std::int64_t now_ms) {
  bool changed = false;
  std::vector<BrokerEvent> events;
  session_.drain(events, now);
  bool rebuild = false;
  for (auto& event : events) {
    rebuild = rebuild || touches_watch(event);
    const bool idle = std::holds_alternative<event::StreamIdle>(event);
    apply(std::move(event), now_ms);
    changed = changed || !idle;
  }
  if (rebuild) rebuild_watch();
  if (changed && state_hook_) state_hook_(*this, now_ms);

  std::vector<Reply> replies;
  worker_.take_replies(replies);
  for (auto& reply : replies) {
    reply();
    changed = true;
  }

  session_.tick(now);
  const Connection before = model_.connection;
  update_connection(now, now_ms);
  if (model_.connection.state != before.state ||
      model_.connection.retry_at_ms != before.retry_at_ms ||
      model_.connection.stopped_reason != before.stopped_reason) {
    changed = true;
  }
  return changed;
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

void App::add_log_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) model_.log.lines.push(line);
}

void App::log(const std::string& text, std::int64_t now_ms) {
  model_.log.lines.push(clock_text(now_ms) + " " + text);
}

void App::say(std::string text, MessageKind kind, std::int64_t now_ms) {
  model_.log.lines.push(clock_text(now_ms) + " " + text);
  model_.message = Message{std::move(text), now_ms, kind};
}

void App::rebuild_watch() {
  // Positions and working orders first, then --watch, then the trader's own
  // list (so a symbol added with `/` shows at the bottom).
  std::vector<std::string> symbols;
  for (const Position* p : open_positions(state_)) {
    if (auto s = position_symbol(*p)) symbols.push_back(*s);
  }
  for (const Order* o : working_orders(state_)) {
    if (o->instrument) symbols.push_back(*o->instrument);
  }
  for (const auto& s : options_.watch_flags) symbols.push_back(s);
  for (const auto& s : saved_) symbols.push_back(s);
  WatchList list;
  for (auto& s : symbols) {
    if (!removed_.count(s)) list.add(std::move(s));
  }
  model_.watch = std::move(list);
  clamp_selection();
  if (model_.focused_symbol.empty() && !model_.watch.empty()) {
    focus(model_.watch.symbols().front());
  }
  subscribe_new_quotes();
}

// After a new state: what rebuilding the watch list has not already asked for
// (it subscribes new quotes, and a focus change moves depth and prints), so
// nothing goes out twice.
void App::subscribe_all() {
  subscribe_new_quotes();
  if (!model_.focused_symbol.empty() && depth_symbol_ != model_.focused_symbol &&
      session_.handle()) {
    const std::string symbol = model_.focused_symbol;
    depth_symbol_ = symbol;
    worker_.submit(session_.handle(), [symbol](BrokerHandle& h) -> Reply {
      (void)h.subscribe_depth({symbol}, {});
      (void)h.subscribe_timeandsale({symbol}, {});
      return nullptr;
    });
  }
}

void App::subscribe_new_quotes() {
  const SharedBrokerHandle& handle = session_.handle();
  if (!handle) return;
  bool fresh = false;
  for (const auto& s : model_.watch.symbols()) fresh = quotes_asked_.insert(s).second || fresh;
  if (!fresh) return;
  // The whole list every time: a platform may take the instrument list as the
  // complete set rather than as additions.
  const std::vector<std::string> symbols = model_.watch.symbols();
  const std::uint64_t generation = session_.generation();
  worker_.submit(handle, [this, symbols, generation](BrokerHandle& h) -> Reply {
    auto done = h.subscribe_quotes(symbols);
    if (done) return nullptr;
    auto text = std::make_shared<std::string>(done.error().to_string());
    return [this, text, generation] {
      if (generation == session_.generation()) {
        say("quote subscription failed: " + *text, MessageKind::Error, epoch_ms());
      }
    };
  });
}

void App::focus(const std::string& symbol) {
  if (symbol == model_.focused_symbol) return;
  model_.focused_symbol = symbol;
  model_.depth.reset();
  model_.prints.clear();
  if (!session_.handle()) return;
  if (!symbol.empty()) look_up(symbol, {});
  std::vector<std::string> add, remove;
  if (!symbol.empty()) add.push_back(symbol);
  if (!depth_symbol_.empty()) remove.push_back(depth_symbol_);
  depth_symbol_ = symbol;
  if (add.empty() && remove.empty()) return;
  worker_.submit(session_.handle(), [add, remove](BrokerHandle& h) -> Reply {
    (void)h.subscribe_depth(add, remove);
    (void)h.subscribe_timeandsale(add, remove);
    return nullptr;
  });
}

void App::clamp_selection() {
  for (Pane pane : {Pane::Watch, Pane::Positions, Pane::Orders}) {
    const std::size_t rows = pane_rows(model_, pane);
    std::size_t& row = model_.selected[pane_index(pane)];
    if (row >= rows) row = rows == 0 ? 0 : rows - 1;
  }
}

void App::move_selection(int delta) {
  const std::size_t rows = pane_rows(model_, model_.focused_pane);
  std::size_t& row = model_.selected[pane_index(model_.focused_pane)];
  if (rows == 0) {
    row = 0;
  } else if (delta < 0) {
    row = row == 0 ? 0 : row - 1;
  } else {
    row = std::min(rows - 1, row + 1);
  }
}

void App::save_watchlist(std::int64_t now_ms) {
  if (!file_) return;
  if (!file_->may_save()) {
    say("watch list not saved: " + file_->path().string() + " could not be read and is kept",
        MessageKind::Error, now_ms);
    return;
  }
  if (auto saved = file_->save(saved_); !saved) {
    say("watch list not saved: " + saved.error().to_string(), MessageKind::Error, now_ms);
  }
}

void App::add_symbol(std::string symbol, std::int64_t now_ms) {
  if (symbol.empty()) return;
  if (!valid_symbol(symbol)) {
    say("not a symbol: " + symbol, MessageKind::Error, now_ms);
    return;
  }
  if (model_.watch.contains(symbol)) {
    say(symbol + " is already in the watch list", MessageKind::Info, now_ms);
    return;
  }
  const SharedBrokerHandle& handle = session_.handle();
  if (!handle) {
    say("not connected: cannot look up " + symbol, MessageKind::Error, now_ms);
    return;
  }
  say("looking up " + symbol + "...", MessageKind::Info, now_ms);
  look_up(symbol, [this, symbol](const Result<Instrument>& info) {
    const std::int64_t at = epoch_ms();
    if (!info) {
      say(symbol + ": " + info.error().to_string(), MessageKind::Error, at);
      return;
    }
    removed_.erase(symbol);
    if (std::find(saved_.begin(), saved_.end(), symbol) == saved_.end()) saved_.push_back(symbol);
    rebuild_watch();
    say(symbol + " added", MessageKind::Info, at);
    save_watchlist(at);
  });
}

void App::look_up(const std::string& symbol, InstrumentThen then) {
  if (const Instrument* known = instruments_.find(symbol)) {
    if (then) then(*known);
    return;
  }
  if (then) waiting_[symbol].push_back(std::move(then));
  if (!instruments_.begin(symbol)) return;  // the one under way answers them all
  auto arrived = [this, symbol](std::shared_ptr<Result<Instrument>> info) -> Reply {
    return [this, symbol, info] { instrument_arrived(symbol, *info); };
  };
  const SharedBrokerHandle& handle = session_.handle();
  if (!handle) {
    instrument_arrived(symbol, Error::io("not connected"));
    return;
  }
  worker_.submit(
      handle,
      [symbol, arrived](BrokerHandle& h) {
        return arrived(std::make_shared<Result<Instrument>>(h.get_instrument_info(symbol)));
      },
      [arrived](const std::string& what) {
        return arrived(
            std::make_shared<Result<Instrument>>(Error::io("the broker call threw: " + what)));
      });
}

void App::instrument_arrived(const std::string& symbol, const Result<Instrument>& info) {
  instruments_.finish(symbol, info);
  std::vector<InstrumentThen> waiting;
  if (auto it = waiting_.find(symbol); it != waiting_.end()) {
    waiting = std::move(it->second);
    waiting_.erase(it);
  }
  for (const InstrumentThen& then : waiting) then(info);
  if (instrument_hook_) {
    KeyContext context{
        *this,      model_,       worker_,      session_.handle(), session_.generation(),
        epoch_ms(), instruments_, options_.keys};
    instrument_hook_(symbol, context);
  }
}

void App::remove_selected(std::int64_t now_ms) {
  const std::size_t row = model_.selected[pane_index(Pane::Watch)];
  if (row >= model_.watch.size()) return;
  const std::string symbol = model_.watch.symbols()[row];
  removed_.insert(symbol);
  const auto in_file = std::find(saved_.begin(), saved_.end(), symbol);
  const bool was_saved = in_file != saved_.end();
  if (was_saved) saved_.erase(in_file);
  rebuild_watch();
  if (model_.focused_symbol == symbol) {
    focus(model_.watch.empty() ? std::string() : model_.watch.symbols().front());
  }
  say(symbol + " removed", MessageKind::Info, now_ms);
  if (was_saved) save_watchlist(now_ms);
}

bool App::pass_to_hook(const KeyRow& row, const Chord& chord, std::int64_t now_ms) {
  if (!hook_) return false;
  KeyContext context{*this,  model_,       worker_,      session_.handle(), session_.generation(),
                     now_ms, instruments_, options_.keys};
  return hook_(row, chord, context);
}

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
  return model_.log.open ? KeyMode::Log : KeyMode::Normal;
}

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
  // Up/Down/PageUp/PageDown move whatever the mode lists: the log (Up is
  // older), the help, or the focused pane's selection.
  auto scroll = [&](int delta) {
    if (mode == KeyMode::Log) {
      LogPane& log = model_.log;
      const std::size_t last = log.lines.empty() ? 0 : log.lines.size() - 1;
      if (delta > 0) {
        log.scroll = std::min(last, log.scroll + static_cast<std::size_t>(delta));
      } else {
        const auto back = static_cast<std::size_t>(-delta);
        log.scroll = log.scroll > back ? log.scroll - back : 0;
      }
    } else if (mode == KeyMode::Help) {
      Dialog& help = *model_.dialog;
      const std::size_t last = help.lines.empty() ? 0 : help.lines.size() - 1;
      if (delta > 0) {
        help.scroll = std::min(help.scroll + static_cast<std::size_t>(delta), last);
      } else {
        help.scroll -= std::min(help.scroll, static_cast<std::size_t>(-delta));
      }
    } else {
      move_selection(delta < 0 ? -1 : 1);
    }
  };
  const int page = mode == KeyMode::Normal ? 1 : 10;
  // The log's Up goes back in time: towards older lines, a larger scroll.
  const int up = mode == KeyMode::Log ? 1 : -1;
  switch (row.command) {
    case Command::NextPane:
      model_.focused_pane = static_cast<Pane>((pane + 1) % focusable);
      break;
    case Command::PreviousPane:
      model_.focused_pane = static_cast<Pane>((pane + focusable - 1) % focusable);
      break;
    case Command::MoveUp:
      scroll(up);
      break;
    case Command::MoveDown:
      scroll(-up);
      break;
    case Command::PageUp:
      scroll(up * page);
      break;
    case Command::PageDown:
      scroll(-up * page);
      break;
    case Command::FocusSelected:
      if (auto symbol = selected_symbol(model_)) focus(*symbol);
      break;
    case Command::AddSymbol:
      model_.dialog =
          Dialog{Dialog::Kind::AddSymbol, "Add symbol", {}, "", "Enter add   Esc cancel"};
      break;
    case Command::RemoveSymbol:
      if (model_.focused_pane == Pane::Watch) {
        remove_selected(now_ms);
      } else {
        say("d removes the selected symbol of the watch list", MessageKind::Info, now_ms);
      }
      break;
    case Command::OpenLog:
      model_.log.open = true;
      model_.log.scroll = 0;
      break;
    case Command::Reconnect:
      if (session_.reconnect_now(now)) {
        say("reconnecting...", MessageKind::Info, now_ms);
        update_connection(now, now_ms);
      } else {
        say(session_.connected() ? "connected: nothing to reconnect" : "reconnecting already",
            MessageKind::Info, now_ms);
      }
      break;
    case Command::Redraw:
      repaint_ = true;
      break;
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
      std::string symbol = std::move(model_.dialog->input);
      model_.dialog.reset();
      add_symbol(std::move(symbol), now_ms);
      break;
    }
    case Command::TypeChar: {
      std::string& input = model_.dialog->input;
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
    case Command::Refuse:
      // The trading desk's confirmation; without a desk there is nothing to refuse.
      if (!pass_to_hook(row, chord, now_ms)) model_.dialog.reset();
      break;
    case Command::Send:
    case Command::CancelOrder:
    case Command::Help:
    case Command::Hotkey:
      // The trading desk's: orders, cancels and the help of the hotkeys.
      return pass_to_hook(row, chord, now_ms);
  }
  return true;
}

}  // namespace lodestar::tui
