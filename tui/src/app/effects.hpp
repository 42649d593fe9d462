// What a handler wants done, as a value: the rooms below the app (the watch
// list, the trading desk, the risk gate) return these and the app applies
// them. A handler never calls up into the app, and no job holds the app: the
// worker's answer comes back as a value routed by the job's id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker/worker.hpp"
#include "view/screen_model.hpp"

namespace lodestar::tui {

// Who hears a job's answer.
enum class JobOwner : std::uint8_t {
  Trading,       // the trading desk, by `ref` (its own job id)
  Subscription,  // a failure goes to the message line after `failure`
};

// One broker call for the worker thread.
struct BrokerJob {
  JobOwner owner = JobOwner::Trading;
  std::uint64_t ref = 0;
  std::string failure;  // Subscription: "quote subscription failed: "
  Call call;
};

struct Effects {
  std::vector<Message> messages;   // the message line, each kept in the log pane too
  std::vector<Message> log_lines;  // the log pane only
  std::vector<BrokerJob> jobs;
  std::vector<std::string> look_ups;  // instruments to look up (the one cache)
  bool close_dialog = false;          // applied before `open`
  std::optional<Dialog> open;
  std::optional<DayLossLine> day_loss;  // the header's day P/L line
  // The order ticket as drawn (set_ticket: replace it; none closes it), and
  // the orders being replaced.
  bool set_ticket = false;
  std::optional<TicketView> ticket;
  std::optional<std::set<std::string>> replacing;
  bool redraw = false;

  void say(std::string text, MessageKind kind, std::int64_t now_ms) {
    messages.push_back(Message{std::move(text), now_ms, kind});
  }
  void add(Effects other) {
    for (auto& m : other.messages) messages.push_back(std::move(m));
    for (auto& m : other.log_lines) log_lines.push_back(std::move(m));
    for (auto& j : other.jobs) jobs.push_back(std::move(j));
    for (auto& s : other.look_ups) look_ups.push_back(std::move(s));
    close_dialog = close_dialog || other.close_dialog;
    if (other.open) open = std::move(other.open);
    if (other.day_loss) day_loss = std::move(other.day_loss);
    if (other.set_ticket) {
      set_ticket = true;
      ticket = std::move(other.ticket);
    }
    if (other.replacing) replacing = std::move(other.replacing);
    redraw = redraw || other.redraw;
  }
  bool empty() const {
    return messages.empty() && log_lines.empty() && jobs.empty() && look_ups.empty() &&
           !close_dialog && !open && !day_loss && !set_ticket && !replacing && !redraw;
  }
};

}  // namespace lodestar::tui
