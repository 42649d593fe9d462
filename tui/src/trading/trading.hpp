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
//   the broker's answer:               "{desc} sent: {returned text on one line}"
//   the broker's error:                "{desc} failed: {Error::to_string()}"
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
// DXtrade returns the platform's response body, e.g.
//   BUY 1 AAPL LIMIT 150.26 DAY sent: {"orderChainId":9100,"requestId":"..."}
// IBKR returns "Order 12 submitted" / "Order 12 cancelled".
// OrderRejected events are shown by the app: "Order rejected (AAPL): {reason}".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys/keys.hpp"
#include "lodestar/core/broker.hpp"
#include "trading/actions.hpp"
#include "trading/order_gate.hpp"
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
};

// Whether `broker_name` (BrokerHandle::broker_name) closes positions itself.
bool closes_positions(std::string_view broker_name);

struct InstrumentLookup {
  std::string symbol;
  bool operator==(const InstrumentLookup&) const = default;
};

// One broker call for the worker thread.
struct WorkerJob {
  std::uint64_t id = 0;
  std::variant<Request, InstrumentLookup> what;
};

struct WorkerAnswer {
  std::uint64_t id = 0;
  std::variant<Result<std::string>, Result<Instrument>> result;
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
  // The focus moved: fetch the symbol's increments before its first hotkey.
  void prefetch(std::string_view symbol);

  // A live account's confirmation is open: every key goes to on_confirm_key.
  bool confirming() const { return confirm_.has_value(); }
  // The dialog to show while confirming.
  const std::optional<Dialog>& confirmation() const { return dialog_; }
  // True once after a confirmation opened. The caller must then throw away
  // every key already typed (the rest of its batch and what the terminal
  // holds) and reset its decoder; keys reaching on_confirm_key before this
  // call are discarded, so a held key can never confirm.
  bool take_input_discard();
  // `y` or Enter sends what the dialog shows; any other key cancels.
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

 private:
  struct Sent {
    std::string flight;  // in-flight key
    std::string description;
  };
  struct Deferred {
    Hotkey hotkey;
    std::string symbol;
  };
  struct Confirm {
    std::vector<Request> requests;
    std::string flight;
  };

  void say(std::string text, MessageKind kind, std::int64_t now_ms);
  void execute(const Hotkey& hotkey, const std::string& symbol, const TradingContext& context);
  void submit(std::vector<Request> requests, std::string flight, const TradingContext& context);
  // The one place requests become worker jobs, past the gate.
  void send(std::vector<Request> requests, const std::string& flight,
            const TradingContext& context);
  void landed(const std::string& flight);
  Plan plan_for(const Hotkey& hotkey, std::string_view symbol, const TradingContext& context,
                bool* increments_known) const;
  std::uint64_t queue(std::variant<Request, InstrumentLookup> what);

  std::vector<Hotkey> hotkeys_;
  OrderGate gate_;
  std::uint64_t next_id_ = 1;
  std::vector<WorkerJob> jobs_;
  std::vector<Message> messages_;
  std::map<std::uint64_t, Sent> sent_;
  std::map<std::string, int> in_flight_;
  std::map<std::string, Increments> increments_;
  std::map<std::uint64_t, std::string> lookups_;  // job id -> symbol
  std::vector<Deferred> deferred_;
  std::optional<Confirm> confirm_;
  std::optional<Dialog> dialog_;
  bool discard_pending_ = false;
};

}  // namespace lodestar::tui
