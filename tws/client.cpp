// The connected client: the reader thread, the routing of incoming messages
// to subscriptions, and the requests.
#include "lodestar/tws/client.hpp"

#include <algorithm>

#include "client_impl.hpp"
#include "lodestar/tws/requests.hpp"

namespace lodestar::tws {

namespace {

StreamEnd disconnected(const TwsError& why) {
  return StreamEnd{StreamEnd::Reason::Disconnected, why};
}

StreamEnd end_marker() {
  return StreamEnd{StreamEnd::Reason::EndMarker, std::nullopt};
}

// The TWS code is kept in the error and is also written into its text.
StreamEnd refused(const ErrorMessage& e) {
  return StreamEnd{
      StreamEnd::Reason::Error,
      TwsError::make(TwsError::Kind::Tws, "TWS error " + std::to_string(e.code) + ": " + e.message,
                     e.code)};
}

// A pending cancel is finished once its order reports one of these statuses.
bool final_status(const std::string& status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Filled" ||
         status == "Inactive";
}

template <class T>
QueuePtr<T> make_queue() {
  return std::make_shared<detail::Queue<T>>();
}

}  // namespace

// ---- Impl: writing, reading, routing -------------------------------------------

TwsError TwsClient::Impl::not_connected() {
  // Takes mutex itself, so callers must release it first. The text carries the first loss reason
  // stored in lost.
  std::lock_guard lock(mutex);
  if (lost)
    return TwsError::make(TwsError::Kind::NotConnected, "not connected (" + lost->text + ")");
  return TwsError::make(TwsError::Kind::NotConnected, "not connected");
}

// An encoding error is returned before the connection is checked. write_mutex keeps whole messages
// from interleaving when several threads send. A reset while writing is reported as NotConnected;
// send does not close the connection itself.
TwsStatus TwsClient::Impl::send(const TwsResult<std::string>& message) {
  if (!message) return message.error();
  if (!connected) return not_connected();
  std::lock_guard lock(write_mutex);
  auto s = socket.write_all(*message);
  if (!s) {
    return TwsError::make(s.error().kind == TwsError::Kind::ConnectionReset
                              ? TwsError::Kind::NotConnected
                              : s.error().kind,
                          "connection lost: " + s.error().text);
  }
  return {};
}

void TwsClient::Impl::start_reader(std::shared_ptr<Impl> self) {
  // The thread keeps the state alive; the owner joins it before letting go.
  reader = std::thread([self = std::move(self)] { self->read_loop(); });
}

// Drains every complete frame before reading the socket again, and flushes the batch before each
// blocking read so no decoded message waits behind it. A framing error ends the connection as a
// Protocol error. A read failure or end of stream ends it as ConnectionReset, unless connected is
// already false, which is how disconnect stops this loop without a second close.
void TwsClient::Impl::read_loop() {
  char buffer[64 * 1024];
  // Messages are decoded first and handed over under one lock per batch:
  // readers then wake once per batch, not once per message. A batch stays
  // small (a decoded message is over a kilobyte), so it is still in cache
  // when it is handed over.
  constexpr std::size_t kBatch = 64;
  std::vector<IncomingMessage> batch;
  batch.reserve(kBatch);
  for (;;) {
    // Frames left over from the connect sequence come first.
    for (;;) {
      // An error means the stream is broken, an empty optional means no whole frame is buffered
      // yet, and otherwise this is one frame.
      auto frame = frames.next();
      if (!frame) {
        // Messages decoded before the failure are still delivered before close ends every stream.
        dispatch(batch);
        close(TwsError::make(TwsError::Kind::Protocol, "connection lost: " + frame.error().text));
        return;
      }
      if (!*frame) break;
      auto message = decode_message(**frame);
      // A message that does not decode is skipped; framing keeps the stream
      // in step.
      if (message) {
        batch.push_back(std::move(message.value()));
        // A full batch is handed over at once, so a batch never grows past kBatch.
        if (batch.size() == kBatch) dispatch(batch);
      } else {
        std::lock_guard lock(mutex);
        ++undecodable;
        last_decode_error = message.error().text;
      }
    }
    dispatch(batch);
    // There is no time-out: this blocks until data, end of stream or an error.
    auto n = socket.read_some(buffer, sizeof buffer, std::nullopt);
    if (!n || *n == 0) {
      if (!connected) return;  // our own disconnect
      close(TwsError::make(TwsError::Kind::ConnectionReset,
                           n ? std::string("connection lost: connection reset by TWS")
                             : "connection lost: " + n.error().text));
      return;
    }
    frames.feed(buffer, *n);
  }
}

// The whole batch is routed under one lock, so dispatch_locked must not block or take mutex again.
void TwsClient::Impl::dispatch(std::vector<IncomingMessage>& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(mutex);
  for (IncomingMessage& message : batch) dispatch_locked(std::move(message));
  batch.clear();
}

// Runs with mutex held and routes by message type. Replies carrying a request id go to requests or
// market_routes by that id. Order messages fan out to every order stream and to the open-orders
// queue, and positions go to the one positions queue. A message with no live route is dropped.
void TwsClient::Impl::dispatch_locked(IncomingMessage&& message) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ManagedAccounts>) {
          // The generation counter lets request_managed_accounts notice a reply even when the list
          // itself is unchanged.
          accounts = m.accounts;
          ++accounts_generation;
          changed.notify_all();
        } else if constexpr (std::is_same_v<T, NextValidId>) {
          // Never step back: ids handed out already must not be reused.
          int current = next_order_id.load();
          // The compare-exchange retries until the stored id is at least the new one, and a lower
          // id is ignored. For example, with 15 as the next id, a NextValidId of 12 leaves 15.
          while (m.order_id > current &&
                 !next_order_id.compare_exchange_weak(current, m.order_id)) {
          }
        } else if constexpr (std::is_same_v<T, ErrorMessage>) {
          // Ids from kRequestIdBase up belong to requests; lower ids and -1 go to the order and
          // cancel paths below.
          if (m.id >= kRequestIdBase) {
            if (auto route = market_routes.find(m.id); route != market_routes.end()) {
              // Error code 10089 on a delayed quotes route is passed along like a notice instead
              // of ending the route.
              const bool advisory = m.code == 10089 && route->second.delayed &&
                                    route->second.kind == MarketRoute::Kind::Quotes;
              if (m.is_market_data_notice() || advisory) {
                route->second.queue->push(m);
              } else {
                // Any other error ends the market route: its reader gets MarketDataEnded with the
                // refusal, and later ticks for that id are dropped.
                route->second.queue->push(MarketDataEnded{m.id, *refused(m).error});
                market_routes.erase(route);
              }
              return;
            }
            auto it = requests.find(m.id);
            // A notice about a plain request is dropped and the request stays open; any other
            // error finishes its queue with the refusal and frees the id.
            if (it == requests.end() || m.is_notice()) return;
            std::visit([&](auto& q) { q->finish(refused(m)); }, it->second);
            requests.erase(it);
            return;
          }
          // Connection notices (-1) and messages about orders. The market-data
          // readers see the connection notices in line with their ticks.
          if (m.id == -1) {
            for (auto& q : market_feeds) q->push(m);
          }
          for (auto& q : order_streams) q->push(m);
          if (open_orders) open_orders->push(m);
          // Every pending cancel for this order id sees the error: a notice is passed along, and
          // anything else ends the cancel with the refusal. The entry stays in cancels until its
          // subscription is released.
          auto [first, last] = cancels.equal_range(m.id);
          for (auto it = first; it != last; ++it) {
            if (m.is_notice()) {
              it->second->push(m);
            } else {
              it->second->finish(refused(m));
            }
          }
        } else if constexpr (std::is_same_v<T, AccountSummaryRow> || std::is_same_v<T, Pnl> ||
                             std::is_same_v<T, ContractDetails>) {
          auto it = requests.find(m.req_id);
          if (it == requests.end()) return;
          // The row is pushed only if the queue was registered for this message type; a reply of
          // another type under the same id is dropped.
          if (auto* q = std::get_if<QueuePtr<T>>(&it->second)) (*q)->push(std::move(m));
        } else if constexpr (std::is_same_v<T, AccountSummaryEnd> ||
                             std::is_same_v<T, ContractDataEnd>) {
          auto it = requests.find(m.req_id);
          if (it == requests.end()) return;
          // After the end marker the id is erased, so any reply that still comes for it is
          // dropped.
          std::visit([&](auto& q) { q->finish(end_marker()); }, it->second);
          requests.erase(it);
        } else if constexpr (std::is_same_v<T, SymbolSamples>) {
          auto it = requests.find(m.req_id);
          if (it == requests.end()) return;
          // All matching symbols arrive in one message, so the queue is filled and finished at
          // once.
          if (auto* q = std::get_if<QueuePtr<ContractDescription>>(&it->second)) {
            for (auto& d : m.descriptions) (*q)->push(std::move(d));
            (*q)->finish(end_marker());
          }
          // The id is freed even when its queue was of another type.
          requests.erase(it);
        } else if constexpr (std::is_same_v<T, Position>) {
          if (positions) positions->push(std::move(m));
        } else if constexpr (std::is_same_v<T, PositionEnd>) {
          if (positions) positions->finish(end_marker());
        } else if constexpr (std::is_same_v<T, OpenOrder>) {
          for (auto& q : order_streams) q->push(m);
          if (open_orders) open_orders->push(m);
        } else if constexpr (std::is_same_v<T, OrderStatus>) {
          for (auto& q : order_streams) q->push(m);
          if (open_orders) open_orders->push(m);
          auto [first, last] = cancels.equal_range(m.order_id);
          for (auto it = first; it != last; ++it) {
            it->second->push(m);
            // A final status ends each cancel for this order, after the status itself has been
            // pushed.
            if (final_status(m.status)) it->second->finish(end_marker());
          }
        } else if constexpr (std::is_same_v<T, OpenOrderEnd>) {
          if (open_orders) open_orders->finish(end_marker());
        } else if constexpr (std::is_same_v<T, Execution>) {
          // An answer to an executions request, or pushed after a fill.
          if (auto it = requests.find(m.req_id); m.req_id != -1 && it != requests.end()) {
            if (auto* q = std::get_if<QueuePtr<Execution>>(&it->second)) (*q)->push(std::move(m));
            return;
          }
          for (auto& q : order_streams) q->push(m);
        } else if constexpr (std::is_same_v<T, ExecutionDataEnd>) {
          auto it = requests.find(m.req_id);
          if (it == requests.end()) return;
          std::visit([&](auto& q) { q->finish(end_marker()); }, it->second);
          requests.erase(it);
        } else if constexpr (std::is_same_v<T, CommissionReport>) {
          for (auto& q : order_streams) q->push(m);
        } else if constexpr (std::is_same_v<T, TickPrice> || std::is_same_v<T, TickSize> ||
                             std::is_same_v<T, TickString> || std::is_same_v<T, TickGeneric> ||
                             std::is_same_v<T, TickReqParams> ||
                             std::is_same_v<T, MarketDataType> || std::is_same_v<T, MarketDepth> ||
                             std::is_same_v<T, TickByTick>) {
          // Replies to a cancelled request may still come: dropped here.
          auto it = market_routes.find(m.req_id);
          if (it != market_routes.end()) it->second.queue->push(std::move(m));
        }
        // UnknownMessage: skipped.
      },
      message);
}

// Shuts the socket down before taking mutex, so a reader blocked in read_some wakes up. Only the
// first reason is stored in lost, so a later disconnect still reports the original cause. Every
// queue is finished with the same Disconnected end, and waiters on changed are woken so slot and
// account waits return.
void TwsClient::Impl::close(TwsError why) {
  socket.shutdown();
  std::lock_guard lock(mutex);
  connected = false;
  if (!lost) lost = why;
  const StreamEnd end = disconnected(*lost);
  // Requests and market routes are cleared here, while positions, open_orders, order_streams,
  // cancels and market_feeds stay registered until their own subscriptions release them.
  for (auto& [id, route] : requests) std::visit([&](auto& q) { q->finish(end); }, route);
  requests.clear();
  if (positions) positions->finish(end);
  if (open_orders) open_orders->finish(end);
  for (auto& q : order_streams) q->finish(end);
  for (auto& [id, q] : cancels) q->finish(end);
  for (auto& q : market_feeds) q->finish(end);
  market_routes.clear();
  changed.notify_all();
}

void TwsClient::Impl::join_reader() {
  // The join is skipped when called on the reader thread itself, since a thread joining itself
  // raises an error.
  if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
}

// ---- TwsClient -----------------------------------------------------------------

TwsClient::TwsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destruction always disconnects and waits for the reader.
TwsClient::~TwsClient() {
  disconnect();
}

void TwsClient::disconnect() {
  // connected is cleared before close, so the reader, woken by the shut-down socket, returns
  // without closing a second time.
  impl_->connected = false;
  impl_->close(TwsError::make(TwsError::Kind::NotConnected, "disconnected"));
  impl_->join_reader();
}

int TwsClient::server_version() const {
  return impl_->server_version;
}
const std::string& TwsClient::connection_time() const {
  return impl_->connection_time;
}
int TwsClient::client_id() const {
  return impl_->client_id;
}
bool TwsClient::is_connected() const {
  return impl_->connected;
}

std::uint64_t TwsClient::undecodable_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->undecodable;
}

std::string TwsClient::last_decode_error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_decode_error;
}

std::vector<std::string> TwsClient::managed_accounts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accounts;
}

// The generation is read before sending, so a reply that arrives at any point after that is seen.
// The result is the account list, NotConnected if the connection ends first, or TimedOut after
// limit.
TwsResult<std::vector<std::string>> TwsClient::request_managed_accounts(
    std::chrono::milliseconds limit) {
  std::uint64_t generation;
  {
    std::lock_guard lock(impl_->mutex);
    generation = impl_->accounts_generation;
  }
  if (auto s = impl_->send(encode_req_managed_accounts()); !s) return std::move(s).error();
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(
      lock, limit, [&] { return impl_->accounts_generation != generation || !impl_->connected; });
  if (impl_->accounts_generation != generation) return impl_->accounts;
  if (!impl_->connected) {
    lock.unlock();
    return impl_->not_connected();
  }
  return TwsError::make(
      TwsError::Kind::TimedOut,
      "timed out after " + std::to_string(limit.count()) + " ms waiting for the managed accounts");
}

int TwsClient::next_order_id() {
  // fetch_add gives each caller its own id, even across threads.
  return impl_->next_order_id.fetch_add(1);
}

namespace {

// Waits under `lock` until `free()` or the connection ended; false on time-out.
template <class Free>
bool wait_for_slot(TwsClient::Impl& impl, std::unique_lock<std::mutex>& lock, Free free) {
  // Returns the predicate's value at wake-up, so it is also true when the connection ended;
  // callers check connected afterwards.
  return impl.changed.wait_for(lock, impl.options.slot_wait,
                               [&] { return free() || !impl.connected; });
}

TwsError busy(const char* what, std::chrono::milliseconds waited) {
  return TwsError::make(TwsError::Kind::Busy, std::string(what) + " still open after " +
                                                  std::to_string(waited.count()) + " ms");
}

}  // namespace

TwsResult<Subscription<AccountSummaryRow>> TwsClient::request_account_summary(
    std::string_view group, std::string_view tags) {
  // The id is taken even when encoding or the slot wait then fails, so request ids can skip
  // numbers.
  const int id = impl_->next_request_id++;
  auto message = encode_req_account_summary(id, group, tags);
  if (!message) return message.error();
  auto queue = make_queue<AccountSummaryRow>();
  {
    std::unique_lock lock(impl_->mutex);
    // At most two account summaries are open at once; a third request waits up to
    // options.slot_wait for a release.
    if (!wait_for_slot(*impl_, lock, [&] { return impl_->open_summaries < 2; })) {
      return busy("two account summary requests", impl_->options.slot_wait);
    }
    if (!impl_->connected) {
      lock.unlock();
      return impl_->not_connected();
    }
    ++impl_->open_summaries;
    impl_->requests.emplace(id, queue);
  }
  std::weak_ptr<Impl> weak = impl_;
  // The release callback holds a weak_ptr, so it does nothing once Impl is gone. It frees the slot
  // and wakes waiters, then sends the cancel after the lock is dropped.
  Subscription<AccountSummaryRow> sub(queue, id, [weak, id] {
    auto impl = weak.lock();
    if (!impl) return;
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.erase(id);
      --impl->open_summaries;
      impl->changed.notify_all();
    }
    (void)impl->send(encode_cancel_account_summary(id));
  });
  if (auto s = impl_->send(message); !s) return std::move(s).error();
  return sub;
}

TwsResult<Subscription<Position>> TwsClient::request_positions() {
  auto queue = make_queue<Position>();
  {
    std::unique_lock lock(impl_->mutex);
    // Only one positions subscription can be open at a time; its release clears the flag.
    if (!wait_for_slot(*impl_, lock, [&] { return !impl_->positions_taken; })) {
      return busy("another positions request", impl_->options.slot_wait);
    }
    if (!impl_->connected) {
      lock.unlock();
      return impl_->not_connected();
    }
    impl_->positions_taken = true;
    impl_->positions = queue;
  }
  std::weak_ptr<Impl> weak = impl_;
  Subscription<Position> sub(queue, 0, [weak] {
    auto impl = weak.lock();
    if (!impl) return;
    {
      std::lock_guard lock(impl->mutex);
      impl->positions.reset();
      impl->positions_taken = false;
      impl->changed.notify_all();
    }
    (void)impl->send(encode_cancel_positions());
  });
  if (auto s = impl_->send(encode_req_positions()); !s) return std::move(s).error();
  return sub;
}

TwsResult<Subscription<OpenOrdersItem>> TwsClient::request_all_open_orders() {
  auto queue = make_queue<OpenOrdersItem>();
  {
    std::unique_lock lock(impl_->mutex);
    if (!wait_for_slot(*impl_, lock, [&] { return !impl_->open_orders_taken; })) {
      return busy("another open-orders request", impl_->options.slot_wait);
    }
    if (!impl_->connected) {
      lock.unlock();
      return impl_->not_connected();
    }
    impl_->open_orders_taken = true;
    impl_->open_orders = queue;
  }
  std::weak_ptr<Impl> weak = impl_;
  // Unlike positions, this release sends no cancel message.
  Subscription<OpenOrdersItem> sub(queue, 0, [weak] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mutex);
    impl->open_orders.reset();
    impl->open_orders_taken = false;
    impl->changed.notify_all();
  });
  if (auto s = impl_->send(encode_req_all_open_orders()); !s) return std::move(s).error();
  return sub;
}

TwsResult<Subscription<OrderUpdate>> TwsClient::order_updates() {
  auto queue = make_queue<OrderUpdate>();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connected) {
      return TwsError::make(
          TwsError::Kind::NotConnected,
          impl_->lost ? "not connected (" + impl_->lost->text + ")" : std::string("not connected"));
    }
    // Any number of order streams may be open, and each one gets every order message.
    impl_->order_streams.push_back(queue);
  }
  std::weak_ptr<Impl> weak = impl_;
  // The raw pointer identifies this queue on release without the callback keeping the queue alive.
  detail::Queue<OrderUpdate>* raw = queue.get();
  return Subscription<OrderUpdate>(queue, 0, [weak, raw] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mutex);
    auto& v = impl->order_streams;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& q) { return q.get() == raw; }),
            v.end());
  });
}

namespace {

// Registers a queue under a fresh request id and sends `message`;
// `cancel` (may be empty) is sent on release.
template <class T, class Encode, class Cancel>
TwsResult<Subscription<T>> request_with_id(const std::shared_ptr<TwsClient::Impl>& impl,
                                           Encode encode, Cancel cancel) {
  // There is no slot limit here: a closed connection fails at once with NotConnected.
  const int id = impl->next_request_id++;
  auto message = encode(id);
  if (!message) return message.error();
  auto queue = make_queue<T>();
  {
    std::lock_guard lock(impl->mutex);
    if (!impl->connected) {
      return TwsError::make(
          TwsError::Kind::NotConnected,
          impl->lost ? "not connected (" + impl->lost->text + ")" : std::string("not connected"));
    }
    impl->requests.emplace(id, queue);
  }
  std::weak_ptr<TwsClient::Impl> weak = impl;
  Subscription<T> sub(queue, id, [weak, id, cancel] {
    auto impl = weak.lock();
    if (!impl) return;
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.erase(id);
    }
    // Passing nullptr as cancel removes the send at compile time.
    if constexpr (!std::is_same_v<Cancel, std::nullptr_t>) (void)impl->send(cancel(id));
  });
  if (auto s = impl->send(message); !s) return std::move(s).error();
  return sub;
}

}  // namespace

TwsResult<Subscription<Pnl>> TwsClient::request_pnl(std::string_view account,
                                                    std::string_view model_code) {
  return request_with_id<Pnl>(
      impl_, [&](int id) { return encode_req_pnl(id, account, model_code); },
      [](int id) { return encode_cancel_pnl(id); });
}

TwsResult<Subscription<ContractDetails>> TwsClient::request_contract_details(
    const Contract& contract) {
  return request_with_id<ContractDetails>(
      impl_, [&](int id) { return encode_req_contract_data(id, contract); }, nullptr);
}

TwsResult<Subscription<Execution>> TwsClient::request_executions(const ExecutionFilter& filter) {
  return request_with_id<Execution>(
      impl_, [&](int id) { return encode_req_executions(id, filter); }, nullptr);
}

TwsResult<Subscription<ContractDescription>> TwsClient::request_matching_symbols(
    std::string_view pattern) {
  return request_with_id<ContractDescription>(
      impl_, [&](int id) { return encode_req_matching_symbols(id, pattern); }, nullptr);
}

TwsStatus TwsClient::place_order(int order_id, const Contract& contract, const Order& order) {
  // No queue is registered; the order's messages reach callers only through order_updates streams.
  return impl_->send(encode_place_order(order_id, contract, order));
}

TwsResult<Subscription<CancelReply>> TwsClient::cancel_order(int order_id) {
  auto message = encode_cancel_order(order_id);
  if (!message) return message.error();
  auto queue = make_queue<CancelReply>();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connected) {
      return TwsError::make(
          TwsError::Kind::NotConnected,
          impl_->lost ? "not connected (" + impl_->lost->text + ")" : std::string("not connected"));
    }
    // cancels is a multimap, so several cancels of one order can wait at once, and each sees the
    // same replies.
    impl_->cancels.emplace(order_id, queue);
  }
  std::weak_ptr<Impl> weak = impl_;
  detail::Queue<CancelReply>* raw = queue.get();
  Subscription<CancelReply> sub(queue, 0, [weak, order_id, raw] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mutex);
    auto [first, last] = impl->cancels.equal_range(order_id);
    // Only this subscription's entry is erased, found by its queue's address.
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == raw) {
        impl->cancels.erase(it);
        break;
      }
    }
  });
  if (auto s = impl_->send(message); !s) return std::move(s).error();
  return sub;
}

// A bracketed host takes everything up to ']' and needs ':' right after it, e.g. "[::1]:7497"
// gives host "::1" and port 7497. Otherwise the last ':' splits host from port, and a host
// containing another ':' is refused, so unbracketed IPv6 fails.
TwsResult<std::pair<std::string, std::uint16_t>> parse_address(std::string_view address) {
  auto invalid = [&] {
    return TwsError::make(TwsError::Kind::Invalid,
                          "invalid address \"" + std::string(address) + "\" (want host:port)");
  };
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return invalid();
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return invalid();
  }
  const auto number = parse_int(port);
  // The port must parse as a number from 1 to 65535, and the host must not be empty, so ":7497" is
  // invalid.
  if (host.empty() || port.empty() || !number || *number < 1 || *number > 65535) return invalid();
  return std::make_pair(std::string(host), static_cast<std::uint16_t>(*number));
}

}  // namespace lodestar::tws
