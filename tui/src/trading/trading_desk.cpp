#include "trading/trading_desk.hpp"
#include "view/wall_clock.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace lodestar::tui {

namespace {

bool is_char(const Chord& chord, char32_t c) {
  return !chord.is_special && chord.mods == 0 && chord.ch == c;
}

bool is_key(const Chord& chord, SpecialKey key) {
  return chord.is_special && chord.special == key && chord.mods == 0;
}

const Order* selected_order(const ScreenModel& model) {
  if (model.state == nullptr || model.focused_pane != Pane::Orders) return nullptr;
  const std::vector<const Order*> orders = working_orders(*model.state);
  const std::size_t row = model.selected[pane_index(Pane::Orders)];
  return row < orders.size() ? orders[row] : nullptr;
}

const AppState& state_of(const ScreenModel& model) {
  static const AppState kEmpty;
  return model.state != nullptr ? *model.state : kEmpty;
}

}  // namespace

TradingContext TradingDesk::context_of(const ScreenModel& model, const SharedBrokerHandle& handle,
                                       std::int64_t now_ms) const {
  const bool linked =
      model.connection.state == LinkState::Streaming || model.connection.state == LinkState::Idle;
  return TradingContext{state_of(model), model.focused_symbol, handle != nullptr && linked,
                        handle == nullptr || closes_positions(handle->broker_name()), now_ms};
}

bool TradingDesk::on_chord(const Chord& chord, KeyContext& k) {
  ScreenModel& model = k.model;
  bool took = true;
  if (model.dialog) {
    if (model.dialog->kind == Dialog::Kind::Help) {
      took = help_key(chord, model);
    } else if (showing_confirmation_ && model.dialog->kind == Dialog::Kind::Confirm) {
      took = confirm_key(chord, k);
    } else {
      return false;
    }
  } else {
    const TradingContext context = context_of(model, k.handle, k.now_ms);
    if (is_char(chord, U'c')) {
      controller_.cancel(selected_order(model), context);
    } else if (is_char(chord, U'?')) {
      model.dialog = controller_.help(context);
      model.dialog->scroll = 0;
    } else {
      if (context.connected) controller_.prefetch(model.focused_symbol);
      took = controller_.on_hotkey(chord, context);
    }
  }
  flush(k.app, k.worker, k.handle, k.now_ms);
  return took;
}

bool TradingDesk::help_key(const Chord& chord, ScreenModel& model) {
  Dialog& help = *model.dialog;
  const std::size_t last = help.lines.empty() ? 0 : help.lines.size() - 1;
  if (is_key(chord, SpecialKey::Esc)) return false;  // the app closes it
  if (is_char(chord, U'?') || is_char(chord, U'q')) {
    model.dialog.reset();
  } else if (is_key(chord, SpecialKey::Up) || is_char(chord, U'k')) {
    if (help.scroll > 0) --help.scroll;
  } else if (is_key(chord, SpecialKey::Down) || is_char(chord, U'j')) {
    help.scroll = std::min(help.scroll + 1, last);
  } else if (is_key(chord, SpecialKey::PageUp)) {
    help.scroll -= std::min<std::size_t>(help.scroll, 10);
  } else if (is_key(chord, SpecialKey::PageDown)) {
    help.scroll = std::min(help.scroll + 10, last);
  }
  return true;
}

bool TradingDesk::confirm_key(const Chord& chord, KeyContext& k) {
  // Typed before the confirmation opened: dropped, the dialog stays.
  if (k.now_ms <= opened_ms_) return true;
  controller_.take_input_discard();
  controller_.on_confirm_key(chord, context_of(k.model, k.handle, k.now_ms));
  return true;
}

void TradingDesk::flush(App& app, Worker& worker, const SharedBrokerHandle& handle,
                        std::int64_t now_ms) {
  ScreenModel& model = app.model();
  if (controller_.confirming()) {
    if (!showing_confirmation_) {
      if (model.dialog) {
        // Another dialog is on the screen: this one is not put over it.
        controller_.dismiss(context_of(model, handle, now_ms));
      } else {
        model.dialog = *controller_.confirmation();
        showing_confirmation_ = true;
        opened_ms_ = now_ms;
      }
    }
  } else if (showing_confirmation_) {
    showing_confirmation_ = false;
    if (model.dialog && model.dialog->kind == Dialog::Kind::Confirm) model.dialog.reset();
  }

  for (Message& m : controller_.take_messages()) app.say(std::move(m.text), m.kind, m.time_ms);

  for (WorkerJob& job : controller_.take_jobs()) {
    if (!handle) {
      // No session to call: answered at once as a failure.
      controller_.on_answer(
          WorkerAnswer{job.id, Result<std::string>(Error::websocket("disconnected: not sent"))},
          context_of(model, handle, now_ms));
      continue;
    }
    worker.submit(handle, [this, job = std::move(job), &app, &worker](BrokerHandle& broker) {
      auto answer = std::make_shared<WorkerAnswer>(run_job(broker, job));
      return Reply([this, answer, &app, &worker] {
        const std::int64_t at = epoch_ms();
        const SharedBrokerHandle& current = app.session().handle();
        controller_.on_answer(*answer, context_of(app.model(), current, at));
        flush(app, worker, current, at);
      });
    });
  }
  // Answers given at once above may have left messages or jobs of their own.
  if (!handle) {
    for (Message& m : controller_.take_messages()) app.say(std::move(m.text), m.kind, m.time_ms);
    controller_.take_jobs();
  }
}

}  // namespace lodestar::tui
