/*
 * Connects the app's desk hooks to a TradingController. Each hook builds a TradingContext from the
 * KeyContext, forwards the call to the controller, then calls collect() to turn what the
 * controller queued into one Effects. The only state the desk keeps itself is
 * showing_confirmation_. It records whether this desk opened the controller's confirmation, so the
 * dialog can be closed once the controller stops confirming. Broker jobs go out wrapped as calls
 * owned by the trading side, and instrument look-ups go out here and come back through
 * on_instrument.
 */
#include "trading/trading_desk.hpp"

#include <optional>
#include <set>
#include <utility>

namespace lodestar::tui {

namespace {

// Gives the order under the cursor, but only while the orders pane has focus. The row is an index
// into working_orders, so row 2 of three working orders is the third. With no state or an
// out-of-range row it gives nullptr, which move reports as an error.
const Order* selected_order(const ScreenModel& model) {
  if (model.state == nullptr || model.focused_pane != Pane::Orders) return nullptr;
  const std::vector<const Order*> orders = working_orders(*model.state);
  const std::size_t row = model.selected[pane_index(Pane::Orders)];
  return row < orders.size() ? orders[row] : nullptr;
}

// A static empty AppState stands in when the model has none, so the reference stored in the
// context stays valid for the whole call.
const AppState& state_of(const ScreenModel& model) {
  static const AppState kEmpty;
  return model.state != nullptr ? *model.state : kEmpty;
}

// What the controller reads of the screen for one call.
TradingContext trading_context(const KeyContext& k) {
  const ScreenModel& model = k.model;
  // Both Streaming and Idle count as linked. Connected also needs a broker handle.
  const bool linked =
      model.connection.state == LinkState::Streaming || model.connection.state == LinkState::Idle;
  // With no handle, closing positions is taken as allowed.
  TradingContext context{state_of(model),
                         model.focused_symbol,
                         k.handle != nullptr && linked,
                         k.handle == nullptr || k.handle->closes_positions(),
                         k.now_ms,
                         &k.instruments};
  // Orders are modified in place only when a handle exists and reports that it can.
  context.modifies_in_place = k.handle != nullptr && k.handle->modifies_orders();
  return context;
}

}  // namespace

// Each lambda captures this, which is why the desk cannot be copied and must outlive the app.
DeskHooks TradingDesk::hooks() {
  return DeskHooks{
      [this](const KeyRow& row, const Chord& chord, const KeyContext& k) {
        return on_key(row, chord, k);
      },
      [this](std::uint64_t ref, const Result<std::string>& answer, const KeyContext& k) {
        return on_answer(ref, answer, k);
      },
      [this](const std::string& symbol, const KeyContext& k) { return on_instrument(symbol, k); },
      [this](const KeyContext& k) { return on_state(k); }};
}

// Lets the controller send any replacement that the new order reports make due.
Effects TradingDesk::on_state(const KeyContext& k) {
  controller_.on_state(trading_context(k));
  return collect(k);
}

Effects TradingDesk::on_instrument(const std::string& symbol, const KeyContext& k) {
  controller_.on_instrument(symbol, trading_context(k));
  return collect(k);
}

Effects TradingDesk::on_answer(std::uint64_t ref, const Result<std::string>& answer,
                               const KeyContext& k) {
  controller_.on_answer(WorkerAnswer{ref, answer}, trading_context(k));
  return collect(k);
}

// The context is built once, before the command runs. Unhandled commands return empty effects
// without collecting, and MoveOrderUp maps to +1 and MoveOrderDown to -1.
Effects TradingDesk::on_key(const KeyRow& row, const Chord& chord, const KeyContext& k) {
  const TradingContext context = trading_context(k);
  Effects fx;
  switch (row.command) {
    case Command::Hotkey:
      controller_.run(k.keys.hotkey(row), context);
      break;
    case Command::CancelOrder:
      controller_.cancel(selected_order(k.model), context);
      break;
    case Command::Help:
      fx.open = controller_.help(context);
      // Help always opens scrolled to the top.
      fx.open->scroll = 0;
      break;
    case Command::Send:
      controller_.on_confirm_key(chord, context);
      break;
    case Command::Refuse:
      controller_.dismiss(context);
      break;
    case Command::OpenTicket:
      controller_.open_ticket(context);
      break;
    case Command::MoveOrderUp:
    case Command::MoveOrderDown:
      controller_.move(selected_order(k.model), row.command == Command::MoveOrderUp ? 1 : -1,
                       context);
      break;
    case Command::TicketKey:
      controller_.on_ticket_key(chord, context);
      break;
    default:
      return fx;
  }
  // Every handled command ends with a collect, so the controller's output reaches the app in the
  // same call.
  fx.add(collect(k));
  return fx;
}

Effects TradingDesk::collect(const KeyContext& k) {
  Effects fx;
  const std::optional<Dialog>& dialog = k.model.dialog;
  // While the controller is confirming, the dialog is opened only once; later calls find
  // showing_confirmation_ set and do nothing.
  if (controller_.confirming()) {
    if (!showing_confirmation_) {
      if (dialog) {
        // Another dialog is on the screen: this one is not put over it.
        controller_.dismiss(trading_context(k));
      } else {
        fx.open = *controller_.confirmation();
        showing_confirmation_ = true;
      }
    }
  } else if (showing_confirmation_) {
    // Once the controller is no longer confirming, only a Confirm dialog is closed, so a different
    // dialog on the screen stays open.
    showing_confirmation_ = false;
    if (dialog && dialog->kind == Dialog::Kind::Confirm) fx.close_dialog = true;
  }

  // The ticket as drawn; a live review stays armed once its frame is out.
  std::optional<TicketView> ticket = controller_.ticket_view();
  const std::optional<TicketView>& shown = k.model.ticket;
  if (ticket && shown && ticket->confirm && shown->confirm && shown->armed) ticket->armed = true;
  // A present ticket is always resent so edits are redrawn. When both sides have no ticket,
  // nothing is sent.
  if (ticket.has_value() != shown.has_value() || ticket) {
    fx.set_ticket = true;
    fx.ticket = std::move(ticket);
  }
  std::set<std::string> replacing = controller_.replacing();
  // The replacing set is sent only when it differs from the one the model shows.
  if (replacing != k.model.replacing) fx.replacing = std::move(replacing);

  fx.messages = controller_.take_messages();
  fx.log_lines = controller_.take_details();
  // Each job moves into its broker call, which runs it on the worker side and turns a failed
  // answer into the job's error.
  for (WorkerJob& job : controller_.take_jobs()) {
    BrokerJob out;
    out.owner = JobOwner::Trading;
    out.ref = job.id;
    out.call = [job = std::move(job)](BrokerHandle& broker) -> Result<JobValue> {
      WorkerAnswer answer = run_job(broker, job);
      if (!answer.result) return answer.result.error();
      return JobValue{std::move(answer.result).value()};
    };
    fx.jobs.push_back(std::move(out));
  }
  // Hotkeys that wait for an instrument: the app's one look-up (its end
  // comes back through on_instrument).
  fx.look_ups = controller_.take_lookups();
  return fx;
}

}  // namespace lodestar::tui
