// The three streamer threads: position polling, order updates, account P&L.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lodestar/core/gap_report.hpp"
#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"
#include "lodestar/ibkr/link_notices.hpp"
#include "lodestar/ibkr/reread.hpp"
#include "lodestar/tws/codes.hpp"

namespace lodestar::ibkr {

namespace {

template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The client, or nothing once the handle is disconnected.
SharedGateway client_of(IbkrHandle& handle) {
  auto client = handle.client();
  return client ? std::move(client).value() : nullptr;
}

const char* link_text(const LinkStatus& s) {
  if (s.servers_lost) return "IB servers lost";
  if (s.data_farm_down) return "market data farm down";
  return "streaming";
}

// What the order stream knows, kept to be compared after TWS's link comes back.
struct OrderBook {
  std::map<std::string, Order> orders;  // by order id, as last sent
  std::set<std::string> exec_ids;       // executions seen
};

// 1101/1102: positions, open orders and executions (and on 1101 the account)
// read again; what filled or ended meanwhile is told. A read that fails
// leaves its part out rather than reporting a gap that did not happen.
bool reread_after_link(Gateway& client, IbkrHandle& handle, const LinkActions& actions,
                       OrderBook& book, EventSender& events) {
  const std::string account = handle.account_id();
  const auto& say = handle.diagnostics();
  if (actions.reread_account) {
    if (auto summary = fetch_account_summary(client, account)) {
      if (!events.send(event::AccountMetricsUpdated{account, *summary})) return false;
    }
  }
  auto positions = fetch_positions(client, account, say);
  if (!events.send(event::PositionsSnapshot{account, std::move(positions)})) return false;

  GapKnown before;
  for (const auto& [id, order] : book.orders) before.orders.push_back(order);
  before.exec_ids = book.exec_ids;
  GapReread after;
  auto orders = fetch_open_orders_complete(client);
  auto fills = fetch_fills(client, account, start_of_day_text(std::time(nullptr)));
  if (!orders) {
    say("[ibkr] open orders not read again after TWS's link came back");
    before.orders.clear();
  } else {
    after.orders = *orders;
    for (const Order& o : *orders) {
      if (o.order_id) book.orders.insert_or_assign(*o.order_id, o);
    }
    if (!events.send(event::OrdersSnapshot{account, std::move(*orders)})) return false;
  }
  if (!fills) {
    say("[ibkr] executions not read again after TWS's link came back");
  } else {
    after.fills = std::move(*fills);
  }
  if (!after.fills.empty() && !events.send(event::FillsUpdated{after.fills})) return false;
  auto gap = gap_report(before, after);
  for (const Fill& f : after.fills) book.exec_ids.insert(f.exec_id);
  for (const Order& o : after.orders) {
    if (o.order_id && !is_working(o)) book.orders.erase(*o.order_id);
  }
  if (gap) {
    for (const Order& o : gap->ended) book.orders.erase(o.order_id.value_or(""));
    say("[ibkr] " + gap_summary(*gap));
    if (!events.send(std::move(*gap))) return false;
  }
  return true;
}

// TWS confirms a cancel with this code.
constexpr int kOrderCancelled = 202;

// An order's ERR_MSG: a rejection or a refused change goes to the screen as
// OrderRejected (the order keeps its last reported state); a warning, or the
// cancel's own confirmation, only to the diagnostics.
bool send_order_notice(const OrderNotice& notice,
                       const std::unordered_map<std::int32_t, OpenOrderReport>& open_orders,
                       EventSender& events, IbkrHandle& handle) {
  if (notice.code == kOrderCancelled || tws::is_notice_code(notice.code)) {
    handle.diagnostics()(
        fmt::format("[ibkr] TWS {} on order {}: {}", notice.code, notice.order_id, notice.text));
    return true;
  }
  const auto known = open_orders.find(notice.order_id);
  return events.send(event::OrderRejected{std::to_string(notice.order_id),
                                          known == open_orders.end() ? "" : known->second.symbol,
                                          fmt::format("{} {}", notice.code, notice.text)});
}

// Sends one order per update and acts on TWS's link notices; runs until the
// shutdown flag or a failed send.
void order_stream_thread(std::unique_ptr<OrderUpdateStream> updates, EventSender events,
                         std::shared_ptr<IbkrHandle> handle,
                         std::shared_ptr<std::atomic<bool>> shutdown, StreamTimings timings) {
  std::unordered_map<std::int32_t, OrderStatusReport> statuses;
  std::unordered_map<std::int32_t, OpenOrderReport> open_orders;
  OrderBook book;
  LinkTracker link;
  // Today's executions so far are not news after a gap.
  if (SharedGateway client = client_of(*handle)) {
    if (auto fills =
            fetch_fills(*client, handle->account_id(), start_of_day_text(std::time(nullptr)))) {
      for (const Fill& f : *fills) book.exec_ids.insert(f.exec_id);
      (void)events.send(event::FillsUpdated{std::move(*fills)});
    }
  }
  const auto send_order = [&](const OpenOrderReport& report, const OrderStatusReport* status) {
    Order order = order_from_ibkr(report, status);
    if (is_working(order)) {
      book.orders.insert_or_assign(*order.order_id, order);
    } else {
      book.orders.erase(*order.order_id);
    }
    std::vector<Order> one{std::move(order)};
    return events.send(event::OrdersSnapshot{handle->account_id(), std::move(one)});
  };
  const auto on_link = [&](const LinkNotice& notice) {
    const LinkActions actions = link.on_notice(-1, notice.code, notice.text);
    if (actions.unexpected) {
      handle->diagnostics()(
          fmt::format("[ibkr] TWS notice {} ignored: {}", notice.code, notice.text));
      return true;
    }
    if (actions.status) {
      handle->diagnostics()(fmt::format("[ibkr] TWS {}: {}", notice.code, notice.text));
      handle->diagnostics()(std::string("[ibkr] TWS: ") + link_text(*actions.status));
      if (!events.send(event::LinkStatusChanged{*actions.status})) return false;
    }
    if (!actions.reread_orders) return true;
    SharedGateway client = client_of(*handle);
    return !client || reread_after_link(*client, *handle, actions, book, events);
  };

  while (!shutdown->load()) {
    auto update = updates->try_next();
    if (!update) {
      std::this_thread::sleep_for(timings.order_idle);
      continue;
    }
    bool sent = true;
    if (auto* status = std::get_if<OrderStatusReport>(&*update)) {
      statuses.insert_or_assign(status->order_id, *status);
      // A status before its open-order report waits for that report.
      if (auto known = open_orders.find(status->order_id); known != open_orders.end()) {
        sent = send_order(known->second, status);
      }
    } else if (auto* report = std::get_if<OpenOrderReport>(&*update)) {
      auto stored = open_orders.insert_or_assign(report->order_id, *report).first;
      auto status = statuses.find(report->order_id);
      sent = send_order(stored->second, status == statuses.end() ? nullptr : &status->second);
    } else if (auto* execution = std::get_if<ExecutionReport>(&*update)) {
      book.exec_ids.insert(execution->exec_id);
      sent = events.send(event::FillsUpdated{{fill_from_execution(*execution)}});
    } else if (auto* notice = std::get_if<LinkNotice>(&*update)) {
      sent = on_link(*notice);
    } else if (auto* about = std::get_if<OrderNotice>(&*update)) {
      sent = send_order_notice(*about, open_orders, events, *handle);
    }
    if (!sent) break;
  }
  handle->diagnostics()("[ibkr] order stream thread exited");
}

// One metrics event per P&L update, for the account current at start.
void pnl_thread(SubscriptionPtr<PnlUpdate> updates, EventSender events,
                std::shared_ptr<IbkrHandle> handle) {
  const std::string account = handle->account_id();
  while (auto update = updates->next()) {
    SharedGateway client = client_of(*handle);
    if (!client) break;
    auto summary = fetch_account_summary(*client, account);
    client.reset();  // hold no client reference while waiting for the next update
    if (!events.send(event::AccountMetricsUpdated{account, metrics_with_pnl(summary, *update)})) {
      break;
    }
  }
  // Ends the subscription while the thread still owns it.
  updates.reset();
  handle->diagnostics()("[ibkr] P&L stream thread exited");
}

void polling_thread(std::unique_ptr<OrderUpdateStream> order_updates,
                    SubscriptionPtr<PnlUpdate> pnl_updates, EventSender events,
                    std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown,
                    StreamTimings timings) {
  std::thread children[] = {
      spawn([updates = std::move(order_updates), events, handle, shutdown, timings]() mutable {
        order_stream_thread(std::move(updates), std::move(events), std::move(handle),
                            std::move(shutdown), timings);
      }),
      spawn([updates = std::move(pnl_updates), events, handle]() mutable {
        pnl_thread(std::move(updates), std::move(events), std::move(handle));
      }),
      spawn([events, handle, shutdown]() mutable {
        market_data_thread(std::move(handle), std::move(events), std::move(shutdown));
      }),
  };

  // TWS closing the socket (a restart) ends the session: every thread is
  // told to stop so the stream ends and the consumer can connect again,
  // instead of polling a dead socket with the last state left showing.
  const auto lost = [&](const Gateway& client) {
    if (!client.connection_lost()) return false;
    handle->diagnostics()("[ibkr] TWS closed the connection: the event stream ends");
    shutdown->store(true);
    return true;
  };
  int ticks = 0;
  while (true) {
    if (ticks == timings.ticks_per_poll) {
      SharedGateway client = client_of(*handle);
      if (!client || lost(*client)) break;
      const std::string account = handle->account_id();
      // Sent also when empty: the list is complete, so empty means flat. A
      // read cut short by the connection's loss is no such list.
      auto positions = fetch_positions(*client, account, handle->diagnostics());
      if (lost(*client)) break;
      client.reset();
      if (!events.send(event::PositionsSnapshot{account, std::move(positions)})) break;
      ticks = 0;
    } else {
      if (shutdown->load()) break;
      if (SharedGateway client = client_of(*handle); client && lost(*client)) break;
      std::this_thread::sleep_for(timings.poll_tick);
      ++ticks;
    }
  }
  // After disconnect every thread of the session ends within its own wait
  // (the flag, the released client): joined here, so a caller that joins
  // this thread knows none of them still runs. Otherwise (the receiver was
  // dropped) each ends at its next failed send, on its own.
  const bool joined = shutdown->load();
  for (std::thread& t : children) {
    if (joined) {
      t.join();
    } else {
      t.detach();
    }
  }
  handle->diagnostics()("[ibkr] position polling thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(std::unique_ptr<OrderUpdateStream> order_updates,
                           SubscriptionPtr<PnlUpdate> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle,
                           std::shared_ptr<std::atomic<bool>> shutdown, StreamTimings timings)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)),
      timings_(timings) {}

Result<std::pair<EventReceiver, std::thread>> IbkrStreamer::start() && {
  auto [events, receiver] = make_channel<BrokerEvent>();
  std::thread polling =
      spawn([order_updates = std::move(order_updates_), pnl_updates = std::move(pnl_updates_),
             events = std::move(events), handle = std::move(handle_),
             shutdown = std::move(shutdown_), timings = timings_]() mutable {
        polling_thread(std::move(order_updates), std::move(pnl_updates), std::move(events),
                       std::move(handle), std::move(shutdown), timings);
      });
  return std::pair<EventReceiver, std::thread>{std::move(receiver), std::move(polling)};
}

}  // namespace lodestar::ibkr
