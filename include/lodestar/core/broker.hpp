// The broker-neutral contract between the front end and an adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lodestar/core/channel.hpp"
#include "lodestar/core/error.hpp"
#include "lodestar/core/events.hpp"
#include "lodestar/core/state.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar {

// Request/response operations. Shared between the front end and adapter
// threads: implementations must be safe for concurrent calls. The declaration
// order is fixed. Operations that are not pure virtual have defaults in
// broker.cpp: subscriptions and the order history succeed doing nothing, the
// snapshots are empty, short locates and modify_order are refused.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  virtual Result<std::string> place_order(const NewOrder& order) = 0;
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_id) = 0;
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
  virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
  virtual Status switch_account(const std::string& account_id) = 0;
  virtual Status subscribe_quotes(const std::vector<std::string>& symbols);
  virtual Status subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove);
  virtual Status subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove);
  virtual Result<std::vector<Position>> get_positions();
  virtual Result<std::vector<Order>> get_orders();
  virtual std::string broker_name() const = 0;
  virtual Status request_order_history(std::int64_t from_ms, std::int64_t to_ms);
  virtual Status request_short_locate(const std::string& symbol, std::int64_t quantity,
                                      const std::string& destination);
  virtual Status accept_short_locate(const std::string& locate_id);
  virtual Status decline_short_locate(const std::string& locate_id);
  virtual void disconnect();
  // Whether subscribe_quotes/depth/timeandsale deliver events. A front end shows
  // "no market data" instead of empty quotes when this is false.
  virtual bool streams_market_data() const;
  // Whether close_position closes a position on the platform (true by
  // default). When false, a front end closes with a reducing order instead.
  virtual bool closes_positions() const;
  // Changes a working order in place: `order` is the whole order with its new
  // values. Platforms without a modify call refuse ("Order modify not
  // supported"); the caller then cancels and places a replacement.
  virtual Result<std::string> modify_order(const std::string& order_id, const NewOrder& order);
  // Whether modify_order changes orders in place (false by default). When
  // false, a front end moves an order by cancelling it and placing it again.
  virtual bool modifies_orders() const;
};

using SharedBrokerHandle = std::shared_ptr<BrokerHandle>;
using EventSender = Sender<BrokerEvent>;
using EventReceiver = Receiver<BrokerEvent>;

// Started once; the thread handle is returned so the caller may detach it.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  virtual Result<std::pair<EventReceiver, std::thread>> start() && = 0;
};

struct BrokerSession {
  AppState state;
  SharedBrokerHandle handle;
  std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace lodestar
