// Market-data requests on a multiplexed feed: ticks, book rows and prints of
// every request of one feed land in one queue, tagged with the request id.
#include <algorithm>
#include <functional>
#include <set>

#include "client_impl.hpp"
#include "lodestar/tws/client.hpp"
#include "lodestar/tws/requests.hpp"

namespace lodestar::tws {

// Shared state behind one feed. The feed owns it by shared_ptr, while the client reaches only its
// queue, through market_feeds and each route's queue.
struct MarketDataFeed::State {
  // Weak, so a feed that outlives its client does not keep the client alive; each call locks it
  // and reports NotConnected through gone() once it has expired.
  std::weak_ptr<TwsClient::Impl> impl;
  QueuePtr<MarketDataMessage> queue;
  // Guards only open. The client's own mutex guards routes and feeds, and the code here never
  // holds both mutexes at once.
  std::mutex mutex;
  std::set<int> open;  // ids this feed requested and has not cancelled
};

namespace {

TwsError gone() {
  return TwsError::make(TwsError::Kind::NotConnected, "not connected (client released)");
}

// Registers the route, then sends; a failed send takes the route back.
TwsResult<int> start_request(MarketDataFeed::State& state, MarketRoute route,
                             const std::function<TwsResult<std::string>(int)>& encode) {
  auto impl = state.impl.lock();
  if (!impl) return gone();
  // The id is taken before the connection check, so a request that fails below still uses up its
  // id.
  const int id = impl->next_request_id++;
  // An encode failure returns before any route exists, so nothing needs undoing.
  auto message = encode(id);
  if (!message) return message.error();
  route.queue = state.queue;
  {
    std::lock_guard lock(impl->mutex);
    if (!impl->connected) {
      return TwsError::make(
          TwsError::Kind::NotConnected,
          impl->lost ? "not connected (" + impl->lost->text + ")" : std::string("not connected"));
    }
    // Quote routes record whether the type last set by request_market_data_type was 3 or above.
    if (route.kind == MarketRoute::Kind::Quotes) route.delayed = impl->market_data_type >= 3;
    // The route is registered before the send, as the comment above says, so the request is
    // routable from the moment it leaves.
    impl->market_routes.emplace(id, std::move(route));
  }
  // The client mutex is released during the send; on failure the route is removed again and the id
  // never enters open.
  if (auto s = impl->send(message); !s) {
    std::lock_guard lock(impl->mutex);
    impl->market_routes.erase(id);
    return std::move(s).error();
  }
  // Only a request that was sent is recorded in open, which cancel and the destructor rely on.
  std::lock_guard lock(state.mutex);
  state.open.insert(id);
  return id;
}

}  // namespace

// The type is stored even if the send then fails, so later quote requests derive their delayed
// flag from it.
TwsStatus TwsClient::request_market_data_type(int type) {
  auto message = encode_req_market_data_type(type);
  if (!message) return message.error();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->market_data_type = type;
  }
  return impl_->send(message);
}

// Builds the state and its queue, then registers the queue with the client only while connected;
// on NotConnected the state is dropped and no feed is made.
TwsResult<std::unique_ptr<MarketDataFeed>> TwsClient::market_data_feed() {
  auto state = std::make_shared<MarketDataFeed::State>();
  state->impl = impl_;
  state->queue = std::make_shared<detail::Queue<MarketDataMessage>>();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->connected) {
      return TwsError::make(
          TwsError::Kind::NotConnected,
          impl_->lost ? "not connected (" + impl_->lost->text + ")" : std::string("not connected"));
    }
    impl_->market_feeds.push_back(state->queue);
  }
  return std::make_unique<MarketDataFeed>(std::move(state));
}

MarketDataFeed::MarketDataFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Copies open under the feed mutex, then cancels without holding it, because cancel takes that
// mutex itself; errors from the cancels are discarded.
MarketDataFeed::~MarketDataFeed() {
  std::set<int> open;
  {
    std::lock_guard lock(state_->mutex);
    open = state_->open;
  }
  for (int id : open) (void)cancel(id);
  // With the client gone there is no list to leave; otherwise std::remove drops every entry equal
  // to this feed's queue.
  if (auto impl = state_->impl.lock()) {
    std::lock_guard lock(impl->mutex);
    auto& feeds = impl->market_feeds;
    feeds.erase(std::remove(feeds.begin(), feeds.end(), state_->queue), feeds.end());
  }
}

TwsResult<int> MarketDataFeed::request_market_data(const Contract& contract,
                                                   std::string_view generic_ticks) {
  return start_request(*state_, MarketRoute{{}, MarketRoute::Kind::Quotes, false, false},
                       [&](int id) { return encode_req_mkt_data(id, contract, generic_ticks); });
}

TwsResult<int> MarketDataFeed::request_market_depth(const Contract& contract, int num_rows,
                                                    bool smart_depth) {
  return start_request(
      *state_, MarketRoute{{}, MarketRoute::Kind::Depth, smart_depth, false},
      [&](int id) { return encode_req_mkt_depth(id, contract, num_rows, smart_depth); });
}

TwsResult<int> MarketDataFeed::request_tick_by_tick(const Contract& contract,
                                                    std::string_view tick_type) {
  return start_request(*state_, MarketRoute{{}, MarketRoute::Kind::TickByTick, false, false},
                       [&](int id) { return encode_req_tick_by_tick(id, contract, tick_type); });
}

TwsStatus MarketDataFeed::cancel(int req_id) {
  {
    std::lock_guard lock(state_->mutex);
    // An id this feed never opened, or has already cancelled, succeeds without sending anything;
    // erasing first makes a repeated cancel of the same id a no-op.
    if (state_->open.erase(req_id) == 0) return {};
  }
  auto impl = state_->impl.lock();
  if (!impl) return gone();
  MarketRoute route;
  {
    std::lock_guard lock(impl->mutex);
    auto it = impl->market_routes.find(req_id);
    if (it == impl->market_routes.end()) return {};  // TWS ended it already
    route = std::move(it->second);
    impl->market_routes.erase(it);
  }
  // The route is taken out before sending, so a failed send leaves no route behind. Its kind picks
  // the cancel message, and depth echoes the stored smart_depth flag.
  switch (route.kind) {
    case MarketRoute::Kind::Quotes:
      return impl->send(encode_cancel_mkt_data(req_id));
    case MarketRoute::Kind::Depth:
      return impl->send(encode_cancel_mkt_depth(req_id, route.smart_depth));
    case MarketRoute::Kind::TickByTick:
      return impl->send(encode_cancel_tick_by_tick(req_id));
  }
  // Reached only for a kind value outside the three listed.
  return {};
}

// next waits up to limit and try_next never waits; both read the one queue that all this feed's
// requests share.
std::optional<MarketDataMessage> MarketDataFeed::next(std::chrono::milliseconds limit) {
  return state_->queue->pop(limit);
}

std::optional<MarketDataMessage> MarketDataFeed::try_next() {
  return state_->queue->try_pop();
}

bool MarketDataFeed::ended() const {
  return state_->queue->ended();
}

}  // namespace lodestar::tws
