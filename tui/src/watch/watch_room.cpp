/*
 * Keeps the model's watch list, focused symbol and market-data subscriptions in step with
 * positions, working orders, --watch symbols and the saved list, and hands back every side effect
 * as Effects. rebuild computes the list from scratch each time: it leaves out symbols in removed_,
 * lets WatchList drop duplicates, focuses the first symbol when none is focused, and asks quotes
 * for symbols not yet in quotes_asked_. focus moves the depth and time-and-sale subscription from
 * depth_symbol_ to the new symbol. A `/` request goes through add, an instrument look-up done by
 * the app, and then instrument_arrived. new_session clears the per-session sets so that everything
 * is asked for again.
 */
#include "watch/watch_room.hpp"

#include <algorithm>
#include <utility>

#include "view/list_scroll.hpp"
#include "view/view_data.hpp"

namespace lodestar::tui {

namespace {

// Depth and time-and-sale of `add` in, of `remove` out; failures are not told
// (the ladder and the prints stay empty).
BrokerJob book_job(std::vector<std::string> add, std::vector<std::string> remove) {
  // Both calls are made even if the first fails, and their results are dropped, so the job always
  // succeeds; no failure text is set on it.
  BrokerJob job;
  job.owner = JobOwner::Subscription;
  job.call = [add = std::move(add),
              remove = std::move(remove)](BrokerHandle& h) -> Result<JobValue> {
    (void)h.subscribe_depth(add, remove);
    (void)h.subscribe_timeandsale(add, remove);
    return JobValue{};
  };
  return job;
}

// The rows removed or added may leave a selection past its pane's end.
void clamp_selections(ScreenModel& model) {
  // Only the three list panes are adjusted; each selection is passed through clamp_row against the
  // pane's current row count.
  for (Pane pane : {Pane::Watch, Pane::Positions, Pane::Orders}) {
    std::size_t& row = model.selected[pane_index(pane)];
    row = clamp_row(row, pane_rows(model, pane));
  }
}

}  // namespace

WatchRoom::WatchRoom(std::vector<std::string> flags, std::optional<std::filesystem::path> file,
                     std::string file_error)
    : flags_(std::move(flags)), file_path_(std::move(file)), file_error_(std::move(file_error)) {}

// The file object is created only when a path was given, so save() does nothing without one. A
// failed load leaves saved_ empty, and the file object then refuses to save.
Effects WatchRoom::load(std::int64_t now_ms) {
  Effects fx;
  if (file_path_) {
    file_.emplace(*file_path_);
    auto loaded = file_->load();
    if (loaded) {
      saved_ = std::move(loaded).value();
    } else {
      // Reported and kept: the file is not written again this run.
      fx.say(loaded.error().to_string(), MessageKind::Error, now_ms);
    }
  } else if (!file_error_.empty()) {
    fx.say(file_error_, MessageKind::Error, now_ms);
  }
  return fx;
}

// Clearing depth_symbol_ first means the next focus() sends no remove for the previous session's
// subscription.
Effects WatchRoom::new_session(ScreenModel& model, bool connected) {
  quotes_asked_.clear();
  depth_symbol_.clear();
  Effects fx = rebuild(model, connected);
  // What rebuilding has not already asked for (a focus change moves depth
  // and prints), so nothing goes out twice.
  if (connected && !model.focused_symbol.empty() && depth_symbol_ != model.focused_symbol) {
    // When a symbol was already focused, rebuild does not call focus again, so this is where depth
    // and prints are asked for anew; it is an add with no remove.
    depth_symbol_ = model.focused_symbol;
    fx.jobs.push_back(book_job({depth_symbol_}, {}));
  }
  return fx;
}

// Symbols are listed in this order: position symbols, working-order instruments, flags, then
// saved. A symbol seen twice keeps its first place, because WatchList::add refuses duplicates and
// invalid symbols.
Effects WatchRoom::rebuild(ScreenModel& model, bool connected) {
  std::vector<std::string> symbols;
  if (model.state != nullptr) {
    for (const Position* p : open_positions(*model.state)) {
      if (auto s = position_symbol(*p)) symbols.push_back(*s);
    }
    for (const Order* o : working_orders(*model.state)) {
      if (o->instrument) symbols.push_back(*o->instrument);
    }
  }
  for (const auto& s : flags_) symbols.push_back(s);
  for (const auto& s : saved_) symbols.push_back(s);
  WatchList list;
  for (auto& s : symbols) {
    // A removed symbol stays off the list for the rest of the run, even while a position or order
    // names it, until instrument_arrived brings it back.
    if (!removed_.count(s)) list.add(std::move(s));
  }
  model.watch = std::move(list);
  clamp_selections(model);
  Effects fx;
  // This also runs when disconnected; focus then only records the symbol and clears depth and
  // prints.
  if (model.focused_symbol.empty() && !model.watch.empty()) {
    fx.add(focus(model, model.watch.symbols().front(), connected));
  }
  fx.add(subscribe_new_quotes(model, connected));
  return fx;
}

// The order in the || matters: insert runs for every symbol, even after one was found fresh.
// Nothing is sent when disconnected, and quotes_asked_ then stays unchanged, so those symbols are
// asked for later. Removing a symbol never sends a new request.
Effects WatchRoom::subscribe_new_quotes(const ScreenModel& model, bool connected) {
  Effects fx;
  if (!connected) return fx;
  bool fresh = false;
  for (const auto& s : model.watch.symbols()) fresh = quotes_asked_.insert(s).second || fresh;
  if (!fresh) return fx;
  // The whole list every time: a platform may take the instrument list as the
  // complete set rather than as additions.
  BrokerJob job;
  job.owner = JobOwner::Subscription;
  job.failure = "quote subscription failed: ";
  // The lambda captures a copy of the symbol list as it is when the job is made.
  job.call = [symbols = model.watch.symbols()](BrokerHandle& h) -> Result<JobValue> {
    auto done = h.subscribe_quotes(symbols);
    if (!done) return done.error();
    return JobValue{};
  };
  fx.jobs.push_back(std::move(job));
  return fx;
}

// Depth and prints are cleared even when disconnected; depth_symbol_ then keeps its old value.
Effects WatchRoom::focus(ScreenModel& model, const std::string& symbol, bool connected) {
  Effects fx;
  if (symbol == model.focused_symbol) return fx;
  model.focused_symbol = symbol;
  model.depth.reset();
  model.prints.clear();
  if (!connected) return fx;
  if (!symbol.empty()) fx.look_ups.push_back(symbol);
  std::vector<std::string> add, remove;
  if (!symbol.empty()) add.push_back(symbol);
  // An empty symbol unsubscribes the old one without adding another.
  if (!depth_symbol_.empty()) remove.push_back(depth_symbol_);
  depth_symbol_ = symbol;
  if (!add.empty() || !remove.empty()) fx.jobs.push_back(book_job(add, remove));
  return fx;
}

// Failures are only reported; saved_ stays as it is in memory either way.
Effects WatchRoom::save(std::int64_t now_ms) {
  Effects fx;
  if (!file_) return fx;
  if (!file_->may_save()) {
    fx.say("watch list not saved: " + file_->path().string() + " could not be read and is kept",
           MessageKind::Error, now_ms);
  } else if (auto saved = file_->save(saved_); !saved) {
    fx.say("watch list not saved: " + saved.error().to_string(), MessageKind::Error, now_ms);
  }
  return fx;
}

// The checks run in order: invalid, already listed, disconnected. Only a symbol that passes all
// three goes into adding_ and out for look-up; the list itself changes later, in
// instrument_arrived.
Effects WatchRoom::add(ScreenModel& model, std::string symbol, bool connected,
                       std::int64_t now_ms) {
  Effects fx;
  if (symbol.empty()) return fx;
  if (!valid_symbol(symbol)) {
    fx.say("not a symbol: " + symbol, MessageKind::Error, now_ms);
  } else if (model.watch.contains(symbol)) {
    fx.say(symbol + " is already in the watch list", MessageKind::Info, now_ms);
  } else if (!connected) {
    fx.say("not connected: cannot look up " + symbol, MessageKind::Error, now_ms);
  } else {
    fx.say("looking up " + symbol + "...", MessageKind::Info, now_ms);
    adding_.insert(symbol);
    fx.look_ups.push_back(std::move(symbol));
  }
  return fx;
}

Effects WatchRoom::instrument_arrived(ScreenModel& model, const std::string& symbol,
                                      const Result<Instrument>& info, bool connected,
                                      std::int64_t now_ms) {
  Effects fx;
  // Answers for symbols that `/` is not waiting on, such as focus look-ups, are ignored here.
  if (adding_.erase(symbol) == 0) return fx;  // not one `/` waits for
  if (!info) {
    fx.say(symbol + ": " + info.error().to_string(), MessageKind::Error, now_ms);
    return fx;
  }
  // Clearing removed_ lets a symbol that was taken off earlier this run come back; saved_ gains
  // the symbol only if it is not there yet.
  removed_.erase(symbol);
  if (std::find(saved_.begin(), saved_.end(), symbol) == saved_.end()) saved_.push_back(symbol);
  fx.add(rebuild(model, connected));
  fx.say(symbol + " added", MessageKind::Info, now_ms);
  fx.add(save(now_ms));
  return fx;
}

// An out-of-range selection does nothing. The symbol goes into removed_ so rebuild keeps it off
// the list. The file is saved only when it held the symbol, so a symbol listed from a position, an
// order or --watch is hidden for this run only.
Effects WatchRoom::remove_selected(ScreenModel& model, bool connected, std::int64_t now_ms) {
  Effects fx;
  const std::size_t row = model.selected[pane_index(Pane::Watch)];
  if (row >= model.watch.size()) return fx;
  const std::string symbol = model.watch.symbols()[row];
  removed_.insert(symbol);
  const auto in_file = std::find(saved_.begin(), saved_.end(), symbol);
  const bool was_saved = in_file != saved_.end();
  if (was_saved) saved_.erase(in_file);
  fx.add(rebuild(model, connected));
  // Focus moves to the new first symbol, or to none when the list is now empty.
  if (model.focused_symbol == symbol) {
    fx.add(focus(model, model.watch.empty() ? std::string() : model.watch.symbols().front(),
                 connected));
  }
  fx.say(symbol + " removed", MessageKind::Info, now_ms);
  if (was_saved) fx.add(save(now_ms));
  return fx;
}

}  // namespace lodestar::tui
