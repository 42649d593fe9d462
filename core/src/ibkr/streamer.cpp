// The three streamer threads: position polling, order updates, account P&L.
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lodestar/ibkr/conversions.hpp"
#include "lodestar/ibkr/ibkr.hpp"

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

// Sends one order per update; runs until the shutdown flag or a failed send.
void order_stream_thread(std::unique_ptr<OrderUpdateStream> updates, EventSender events,
                         std::shared_ptr<IbkrHandle> handle,
                         std::shared_ptr<std::atomic<bool>> shutdown, StreamTimings timings) {
  std::unordered_map<std::int32_t, OrderStatusReport> statuses;
  std::unordered_map<std::int32_t, OpenOrderReport> open_orders;
  const auto send_order = [&](const OpenOrderReport& report, const OrderStatusReport* status) {
    std::vector<Order> one{order_from_ibkr(report, status)};
    return events.send(event::OrdersSnapshot{handle->account_id(), std::move(one)});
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

  int ticks = 0;
  while (true) {
    if (ticks == timings.ticks_per_poll) {
      SharedGateway client = client_of(*handle);
      if (!client) break;
      const std::string account = handle->account_id();
      // Sent also when empty: the list is complete, so empty means flat.
      auto positions = fetch_positions(*client, account, handle->diagnostics());
      client.reset();
      if (!events.send(event::PositionsSnapshot{account, std::move(positions)})) break;
      ticks = 0;
    } else {
      if (shutdown->load()) break;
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
