// The trading controller: turns hotkeys, `c` and `?` into broker requests for
// the worker thread, with the safety rules of a real account: one request per
// action and symbol in flight, a confirmation of exactly what will be sent on
// live accounts (keys typed before it opened never confirm it), nothing while
// disconnected. Lives on the UI thread; the broker calls are made by run_job
// on the worker thread.
//
// Message line texts (in order; {desc} is describe() of the request):
//   sent, paper account or confirmed:  "{desc} sent"
//                                      "{desc} and {n} more sent"  (cancel_all, several closes)
//   the broker's answer:               "{desc} sent: {answer_summary()}", e.g.
//                                      "BUY 1 AAPL LIMIT 150.26 DAY sent: order 5001000"
//   the broker's error:                "{desc} failed: {failure_summary()}"
//   (the log pane also gets "{desc} answer: {whole answer}" / "{desc} failed: {to_string()}")
//   live account, dialog refused:      "{desc}: not sent"   (never contains "sent:")
//   confirmed while disconnected:      "{desc}: not sent (disconnected)"
//   same action + symbol in flight:    "{action} {symbol}: order in flight"
//                                      "cancel order {id}: order in flight"
//   first hotkey on a symbol whose increments are not known yet (sent when they are):
//                                      "{action} {symbol}: fetching instrument details"
//   disconnected:                      "{action} {symbol}: refused while disconnected"
//                                      "cancel: refused while disconnected"
//   `c` with no working order selected: "cancel: select a working order in the orders pane"
//   planner refusals:                  "{action} {symbol}: {reason}" (see actions.hpp), e.g.
//                                      "limit_buy AAPL: no quote"
//                                      "close_half AAPL: position of 1 cannot be halved: use
//                                      close_position" "cancel_all AAPL: no working orders"
//   another confirmation still open:   "{action} {symbol}: a confirmation is open"
//   refused by the order gate:         "{action} {symbol}: {the gate's text}"
// {desc} examples: "BUY 1 AAPL LIMIT 150.26 DAY", "SELL 50 AAPL MARKET DAY",
//   "CLOSE AAPL position AAPL-LONG-1 (SELL 100)", "CANCEL order 812 (AAPL BUY 50 LIMIT 149.00
//   DAY)".
// DXtrade returns the platform's response body ({"orderChainId":9100,...});
// IBKR returns "Order 12 submitted" / "Order 12 cancelled" (see answer_text.hpp).
// OrderRejected events are shown by the app: "Order rejected (AAPL): {reason}".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker/instrument_cache.hpp"
#include "keys/keys.hpp"
#include "lodestar/core/broker.hpp"
#include "trading/actions.hpp"
#include "trading/order_gate.hpp"
#include "trading/order_move.hpp"
#include "trading/ticket_form.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

// What the controller needs to know of the screen for one call.
struct TradingContext {
  const AppState& state;
  std::string_view focused_symbol;
  bool connected = true;
  // The handle's close_position closes positions (DXtrade; not IBKR).
  bool platform_close = true;
  std::int64_t now_ms = 0;  // for the message times
  // The instruments looked up so far (their increments); null: none known.
  const InstrumentCache* instruments = nullptr;
  // The handle's modify_order changes an order in place (IBKR); otherwise a
  // move cancels and places a replacement.
  bool modifies_in_place = false;
};

// One broker call for the worker thread.
struct WorkerJob {
  std::uint64_t id = 0;
  Request what;
};

struct WorkerAnswer {
  std::uint64_t id = 0;
  Result<std::string> result;
};

// Runs on the worker thread: the call `job` stands for.
WorkerAnswer run_job(BrokerHandle& handle, const WorkerJob& job);

class TradingController {
 public:
  explicit TradingController(std::vector<Hotkey> hotkeys, OrderGate gate = {});

  const std::vector<Hotkey>& hotkeys() const { return hotkeys_; }

  // A chord that is not a built-in key. False when no hotkey is bound to it.
  bool on_hotkey(const Chord& chord, const TradingContext& context);
  void run(const Hotkey& hotkey, const TradingContext& context);
  // `c`: cancel the selected working order (null when none is selected).
  void cancel(const Order* selected, const TradingContext& context);
  // Symbols whose instrument a hotkey waits for and nobody is looking up yet
  // (the caller starts the look-ups and reports each with on_instrument).
  std::vector<std::string> take_lookups();
  // A look-up of `symbol` ended: the hotkeys that waited for it are planned
  // now (with the default increments when it failed).
  void on_instrument(const std::string& symbol, const TradingContext& context);

  // `+` / `-` on the orders pane: the selected working order (null when none)
  // one price increment up or down (a stop order's stop price). In place where
  // the broker modifies orders; otherwise cancelled, and placed again at the
  // new price only once the cancel is reported (nothing if it filled
  // meanwhile). A second move of an order waits for the first. Messages:
  //   "move: select a working order in the orders pane"
  //   "move of order {id} ({symbol}): waits for the move in flight"
  //   "move of order {id} ({symbol}): the replacement will go out at {price}"
  //   "move of order {id} ({symbol}): refused, still working at {price} ({reason})"
  //   "move {symbol}: {the planner's refusal}" (see order_move.hpp)
  void move(const Order* selected, int direction, const TradingContext& context);
  // After the state changed: replacements whose cancel is reported go out,
  // moves that end without one are said, a change the broker refused is said.
  void on_state(const TradingContext& context);
  // Orders being replaced (chain or order ids): "replacing" in the orders pane.
  std::set<std::string> replacing() const;

  // `o`: the order ticket for the focused symbol (prefilled from its quote).
  // While it is open every key goes to on_ticket_key. Its review sends
  // through the order gate like every order; on a live account the review is
  // the confirmation (the caller passes only keys typed after it was drawn).
  void open_ticket(const TradingContext& context);
  bool ticket_open() const { return ticket_.has_value(); }
  void on_ticket_key(const Chord& chord, const TradingContext& context);
  // What the screen shows of the ticket (none when closed).
  std::optional<TicketView> ticket_view() const;
  void close_ticket() { ticket_.reset(); }

  // A live account's confirmation is open: every key goes to on_confirm_key.
  bool confirming() const { return confirm_.has_value(); }
  // The dialog to show while confirming. The requests it will send are held
  // here, not in the dialog.
  const std::optional<Dialog>& confirmation() const { return dialog_; }
  // `y` or Enter sends what the dialog shows; any other key cancels. The
  // caller passes only keys typed after the dialog reached the screen (the
  // loop drops the others).
  void on_confirm_key(const Chord& chord, const TradingContext& context);

  // Closes an open confirmation without sending (another dialog took the screen).
  void dismiss(const TradingContext& context);

  // The worker's answer to one of take_jobs().
  void on_answer(const WorkerAnswer& answer, const TradingContext& context);

  // `?`: every binding as configured and what it would do now, then the built-in keys.
  std::vector<std::string> help_lines(const TradingContext& context) const;
  Dialog help(const TradingContext& context) const;

  // Outbox: calls for the worker, texts for the message line (oldest first).
  std::vector<WorkerJob> take_jobs();
  std::vector<Message> take_messages();
  // Lines for the log pane only: the broker's whole answer or error.
  std::vector<Message> take_details();

 private:
  struct Sent {
    std::string flight;  // in-flight key
    std::string description;
    std::string move_order;  // the order a move's request is for
  };
  struct Deferred {
    Hotkey hotkey;
    std::string symbol;
  };
  // What a move does once its request has gone out.
  struct MoveStart {
    std::string order_id;
    std::string symbol;
    // Cancel and replace: the order at its new price, sent once the cancel
    // is reported.
    std::optional<PlaceOrder> replacement;
    double filled_before = 0;
    // In place: what the order keeps if the broker refuses the change.
    std::string old_price;
    std::optional<std::string> reject_before;
  };
  struct Confirm {
    std::vector<Request> requests;
    std::string flight;
    std::optional<MoveStart> move;
  };
  // A move in place: the last change sent, and the moves pressed meanwhile.
  struct InPlace {
    ModifyOrder last;
    std::string symbol;
    std::string old_price;
    std::optional<std::string> reject_before;
    bool in_flight = false;
    int queued = 0;
    Increments increments;
    // The broker refused the change before its send was answered: said after
    // the answer, so the answer's line does not hide it.
    std::optional<std::string> refused;
  };
  struct DeferredMove {
    std::string order_id;
    std::string symbol;
    int direction = 0;
  };

  void say(std::string text, MessageKind kind, std::int64_t now_ms);
  // `looked_up`: the instrument's look-up has ended; plan whatever it found.
  void execute(const Hotkey& hotkey, const std::string& symbol, const TradingContext& context,
               bool looked_up = false);
  // `always_confirm`: asked on paper accounts too (flatten_all).
  void submit(std::vector<Request> requests, std::string flight, const TradingContext& context,
              bool always_confirm = false, std::optional<MoveStart> move = std::nullopt);
  // The one place requests become worker jobs, past the gate. False when the
  // gate kept them back.
  bool send(std::vector<Request> requests, const std::string& flight, const TradingContext& context,
            const std::string& move_order = {});
  void send_move(std::vector<Request> requests, const std::string& flight, MoveStart move,
                 const TradingContext& context);
  // `looked_up`: the instrument's look-up has ended; move with what it found.
  void move_order(const Order& order, int direction, const TradingContext& context,
                  bool looked_up = false);
  void moves_looked_up(const std::string& symbol, const TradingContext& context);
  void move_in_place(const std::string& id, InPlace& entry, int steps,
                     const TradingContext& context);
  void move_answered(const std::string& order_id, bool ok, const std::string& why,
                     const TradingContext& context);
  void landed(const std::string& flight);
  Plan plan_for(const Hotkey& hotkey, std::string_view symbol, const TradingContext& context,
                bool* increments_known) const;
  std::uint64_t queue(Request what);

  std::vector<Hotkey> hotkeys_;
  OrderGate gate_;
  std::uint64_t next_id_ = 1;
  std::vector<WorkerJob> jobs_;
  std::vector<Message> messages_;
  std::vector<Message> details_;
  std::map<std::uint64_t, Sent> sent_;
  std::map<std::string, int> in_flight_;
  std::vector<std::string> lookups_;
  std::vector<Deferred> deferred_;
  std::optional<Confirm> confirm_;
  std::optional<Dialog> dialog_;
  PendingMoves replacements_;
  std::map<std::string, InPlace> in_place_;
  std::vector<DeferredMove> deferred_moves_;
  std::optional<TicketForm> ticket_;
};

}  // namespace lodestar::tui
