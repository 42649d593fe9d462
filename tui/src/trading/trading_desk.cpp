#include "trading/trading_desk.hpp"
#include "view/wall_clock.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace lodestar::tui {

namespace {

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
                                       std::int64_t now_ms,
                                       const InstrumentCache& instruments) const {
  const bool linked =
      model.connection.state == LinkState::Streaming || model.connection.state == LinkState::Idle;
  return TradingContext{state_of(model),
                        model.focused_symbol,
                        handle != nullptr && linked,
                        handle == nullptr || handle->closes_positions(),
                        now_ms,
                        &instruments};
}

void TradingDesk::on_instrument(const std::string& symbol, KeyContext& k) {
  controller_.on_instrument(symbol, context_of(k.model, k.handle, k.now_ms, k.instruments));
  flush(k.app, k.worker, k.handle, k.now_ms);
}

bool TradingDesk::on_key(const KeyRow& row, const Chord& chord, KeyContext& k) {
  ScreenModel& model = k.model;
  const TradingContext context = context_of(model, k.handle, k.now_ms, k.instruments);
  switch (row.command) {
    case Command::Hotkey:
      controller_.run(k.keys.hotkey(row), context);
      break;
    case Command::CancelOrder:
      controller_.cancel(selected_order(model), context);
      break;
    case Command::Help:
      model.dialog = controller_.help(context);
      model.dialog->scroll = 0;
      break;
    case Command::Send:
      if (!showing_confirmation_) return false;
      controller_.on_confirm_key(chord, context);
      break;
    case Command::Refuse:
      if (!showing_confirmation_) return false;
      controller_.dismiss(context);
      break;
    default:
      return false;
  }
  flush(k.app, k.worker, k.handle, k.now_ms);
  return true;
}

void TradingDesk::flush(App& app, Worker& worker, const SharedBrokerHandle& handle,
                        std::int64_t now_ms) {
  ScreenModel& model = app.model();
  if (controller_.confirming()) {
    if (!showing_confirmation_) {
      if (model.dialog) {
        // Another dialog is on the screen: this one is not put over it.
        controller_.dismiss(context_of(model, handle, now_ms, app.instruments()));
      } else {
        model.dialog = *controller_.confirmation();
        showing_confirmation_ = true;
      }
    }
  } else if (showing_confirmation_) {
    showing_confirmation_ = false;
    if (model.dialog && model.dialog->kind == Dialog::Kind::Confirm) model.dialog.reset();
  }

  for (Message& m : controller_.take_messages()) app.say(std::move(m.text), m.kind, m.time_ms);
  for (Message& m : controller_.take_details()) app.log(m.text, m.time_ms);

  for (WorkerJob& job : controller_.take_jobs()) {
    if (!handle) {
      // No session to call: answered at once as a failure.
      controller_.on_answer(
          WorkerAnswer{job.id, Result<std::string>(Error::io("no session, not sent")
                                                       .with_cause(Error::Cause::Disconnected))},
          context_of(model, handle, now_ms, app.instruments()));
      continue;
    }
    auto reply = [this, &app, &worker](std::shared_ptr<WorkerAnswer> answer) {
      return Reply([this, answer, &app, &worker] {
        const std::int64_t at = epoch_ms();
        const SharedBrokerHandle& current = app.session().handle();
        controller_.on_answer(*answer, context_of(app.model(), current, at, app.instruments()));
        flush(app, worker, current, at);
      });
    };
    const std::uint64_t id = job.id;
    worker.submit(
        handle,
        [job = std::move(job), reply](BrokerHandle& broker) {
          return reply(std::make_shared<WorkerAnswer>(run_job(broker, job)));
        },
        [id, reply](const std::string& what) {
          // The call ended without an answer: a failure like any other.
          return reply(std::make_shared<WorkerAnswer>(
              WorkerAnswer{id, Error::io("the broker call threw: " + what)}));
        });
  }
  // Hotkeys that wait for an instrument: the app's one look-up (its end
  // comes back through on_instrument).
  for (const std::string& symbol : controller_.take_lookups()) app.look_up(symbol, {});
  // Answers given at once above may have left messages or jobs of their own.
  if (!handle) {
    for (Message& m : controller_.take_messages()) app.say(std::move(m.text), m.kind, m.time_ms);
    for (Message& m : controller_.take_details()) app.log(m.text, m.time_ms);
    controller_.take_jobs();
  }
}

}  // namespace lodestar::tui
