// The production Gateway over the TWS socket client. Reply streams are read
// with the client's own time limits, so a gateway that stops answering ends a
// snapshot (or fails a lookup) instead of hanging it. Only the P&L stream,
// which has no end of its own, waits until the client is released.
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "lodestar/ibkr/error_cause.hpp"
#include "lodestar/ibkr/ibkr.hpp"
#include "lodestar/tws/client.hpp"

namespace lodestar::ibkr {

namespace {

// Merges several lambdas into one visitor, each alternative going to the lambda whose parameter
// fits it best; the guide below lets Overloaded{...} deduce the lambda types.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Turns a client error into the adapter's Error with its cause taken from cause_of; most failed
// requests in this file are reported through here.
Error failure(const tws::TwsError& error) {
  return Error::config(error.text).with_cause(cause_of(error));
}

// TWS answers an unknown contract with this code instead of an empty list.
constexpr int kNoSecurityDefinition = 200;

// Built as a stock and then given the contract's own security type, so other types pass through
// the same builder with symbol, exchange and currency kept.
tws::Contract to_tws(const StockContract& s) {
  tws::Contract c = tws::Contract::stock(s.symbol, s.exchange, s.currency);
  c.sec_type = s.security_type;
  return c;
}

// A missing filled or remaining count becomes 0.
OrderStatusReport convert(const tws::OrderStatus& s) {
  OrderStatusReport r;
  r.order_id = s.order_id;
  r.status = s.status;
  r.filled = s.filled.value_or(0);
  r.remaining = s.remaining.value_or(0);
  r.average_fill_price = s.avg_fill_price;
  return r;
}

OpenOrderReport convert(const tws::OpenOrder& o) {
  OpenOrderReport r;
  r.order_id = o.order.order_id;
  r.account = o.order.account;
  r.symbol = o.contract.symbol;
  r.action = o.order.action;
  // A missing quantity becomes 0.
  r.total_quantity = o.order.total_quantity.value_or(0);
  r.order_type = o.order.order_type;
  r.limit_price = o.order.lmt_price;
  r.aux_price = o.order.aux_price;
  r.time_in_force = o.order.tif;
  r.status = o.state.status;
  return r;
}

ExecutionReport convert(const tws::Execution& e) {
  ExecutionReport r;
  r.order_id = e.order_id;
  r.exec_id = e.exec_id;
  r.account = e.account;
  r.symbol = e.contract.symbol;
  r.side = e.side;
  r.shares = e.shares.value_or(0);
  r.price = e.price;
  r.time = e.time;
  return r;
}

TwsMessage convert(const tws::ErrorMessage& e) {
  // The code goes into the text as well as the field: code 201 with message "x" gives "TWS error
  // 201: x".
  return TwsMessage{e.code, "TWS error " + std::to_string(e.code) + ": " + e.message};
}

// A snapshot stream: items until the end marker (reported once as `End`);
// a time-out, an error or a lost connection just ends it.
template <class Out, class In, class End, class Convert>
class SnapshotStream : public Subscription<Out> {
 public:
  SnapshotStream(tws::Subscription<In> sub, Convert convert, std::chrono::milliseconds wait)
      : sub_(std::move(sub)), convert_(std::move(convert)), wait_(wait) {}

  // One item per call until the stream stops; then done_ makes every later call return nullopt
  // without reading again. Only an end marker yields End, once, so a caller can tell a complete
  // snapshot from one cut by a time-out, error or lost connection. Example: rows A and B then the
  // marker give A, B, End, then nothing.
  std::optional<Out> next() override {
    if (done_) return std::nullopt;
    if (auto item = sub_.next(wait_)) return convert_(*item);
    done_ = true;
    auto end = sub_.end();
    // A stream that merely timed out is not ended, so it falls through to nullopt with no End.
    if (sub_.ended() && end && end->reason == tws::StreamEnd::Reason::EndMarker) return Out{End{}};
    return std::nullopt;
  }
  void cancel() override { sub_.cancel(); }

 private:
  tws::Subscription<In> sub_;
  Convert convert_;
  std::chrono::milliseconds wait_;
  // Set at the first empty read, so the end is handled exactly once.
  bool done_ = false;
};

// End comes before In and Convert in the parameter list so callers name Out and End and let the
// rest be deduced from the arguments.
template <class Out, class End, class In, class Convert>
SubscriptionPtr<Out> snapshot(tws::Subscription<In> sub, std::chrono::milliseconds wait,
                              Convert convert) {
  return std::make_unique<SnapshotStream<Out, In, End, Convert>>(std::move(sub), std::move(convert),
                                                                 wait);
}

class PnlStream : public Subscription<PnlUpdate> {
 public:
  explicit PnlStream(tws::Subscription<tws::Pnl> sub) : sub_(std::move(sub)) {}
  // next() is called without a wait, so the client's own limit applies; an empty answer on a live
  // stream loops, and only an ended subscription, as after the client disconnects, returns
  // nullopt.
  std::optional<PnlUpdate> next() override {
    while (true) {
      if (auto pnl = sub_.next()) {
        return PnlUpdate{pnl->daily_pnl, pnl->unrealized_pnl, pnl->realized_pnl};
      }
      if (sub_.ended()) return std::nullopt;
      // No update within the client's wait: P&L may be quiet for long; keep waiting.
    }
  }
  void cancel() override { sub_.cancel(); }

 private:
  tws::Subscription<tws::Pnl> sub_;
};

class OrderUpdates : public OrderUpdateStream {
 public:
  explicit OrderUpdates(tws::Subscription<tws::OrderUpdate> sub) : sub_(std::move(sub)) {}
  // Does not block: nullopt means nothing is queued now, and the order stream thread then sleeps
  // its idle time.
  std::optional<OrderUpdate> try_next() override {
    auto update = sub_.try_next();
    if (!update) return std::nullopt;
    return std::visit(Overloaded{
                          [](const tws::OrderStatus& s) { return OrderUpdate{convert(s)}; },
                          [](const tws::OpenOrder& o) { return OrderUpdate{convert(o)}; },
                          [](const tws::Execution& e) { return OrderUpdate{convert(e)}; },
                          [](const tws::ErrorMessage& e) {
                            // An error with id -1 is sent as a LinkNotice, which the order stream
                            // thread feeds to its link tracker; any other id is taken as the order
                            // the notice concerns.
                            if (e.id != -1) {
                              return OrderUpdate{OrderNotice{e.id, e.code, e.message}};
                            }
                            return OrderUpdate{LinkNotice{e.code, e.message}};
                          },
                          [](const auto&) { return OrderUpdate{OtherOrderUpdate{}}; },
                      },
                      *update);
  }

 private:
  tws::Subscription<tws::OrderUpdate> sub_;
};

// The order's statuses and notices; TWS's error for the order id (which
// ends the client's stream) is passed on as the last reply.
class CancelReplies : public Subscription<CancelReply> {
 public:
  CancelReplies(tws::Subscription<tws::CancelReply> sub, std::chrono::milliseconds wait)
      : sub_(std::move(sub)), wait_(wait) {}
  // Like SnapshotStream::next, but the end that matters is an error: TWS's error for the order id
  // ends the client's stream and is handed back as one last TwsMessage, so cancel_order can report
  // the refusal. A time-out ends with nullopt and no message.
  std::optional<CancelReply> next() override {
    if (done_) return std::nullopt;
    if (auto reply = sub_.next(wait_)) {
      return std::visit([](const auto& m) { return CancelReply{convert(m)}; }, *reply);
    }
    done_ = true;
    auto end = sub_.end();
    if (sub_.ended() && end && end->reason == tws::StreamEnd::Reason::Error && end->error) {
      return CancelReply{TwsMessage{end->error->code, end->error->text}};
    }
    return std::nullopt;
  }

 private:
  tws::Subscription<tws::CancelReply> sub_;
  std::chrono::milliseconds wait_;
  bool done_ = false;
};

// Every item of a finite answer; an error or a time-out fails the whole answer.
template <class T>
tws::TwsResult<std::vector<T>> collect(tws::Subscription<T>& sub, std::chrono::milliseconds wait,
                                       const char* what) {
  // Reads until next gives nothing; a stream still open then has timed out, and one that ended
  // with an error returns that error, so partial lists are never returned. Example: three items
  // then a normal end give a vector of three.
  std::vector<T> out;
  while (auto item = sub.next(wait)) out.push_back(std::move(*item));
  if (!sub.ended()) {
    return tws::TwsError::make(tws::TwsError::Kind::TimedOut,
                               std::string("timed out waiting for the ") + what);
  }
  if (auto error = sub.error()) return *error;
  return out;
}

// The client's market-data feed in the adapter's terms.
class TwsMarketData : public MarketDataFeed {
 public:
  // Holds the client only weakly, so the feed does not keep a released client alive; once it is
  // gone set_market_data_type fails with Disconnected, while the other requests go straight to
  // feed_.
  TwsMarketData(std::weak_ptr<tws::TwsClient> client, std::unique_ptr<tws::MarketDataFeed> feed)
      : client_(std::move(client)), feed_(std::move(feed)) {}

  Status set_market_data_type(int type) override {
    auto client = client_.lock();
    if (!client) {
      return Error::config("not connected (client released)")
          .with_cause(Error::Cause::Disconnected);
    }
    auto sent = client->request_market_data_type(type);
    if (!sent) return failure(sent.error());
    return {};
  }
  // Each request returns the line id that cancel takes later.
  Result<int> request_quotes(const ResolvedContract& contract) override {
    return line(feed_->request_market_data(by_id(contract)));
  }
  Result<int> request_depth(const ResolvedContract& contract, int rows) override {
    // Smart depth is always asked for.
    return line(feed_->request_market_depth(by_id(contract), rows, /*smart_depth=*/true));
  }
  Result<int> request_prints(const ResolvedContract& contract) override {
    return line(feed_->request_tick_by_tick(by_id(contract), "AllLast"));
  }
  // The cancel's own result is discarded.
  void cancel(int line) override { (void)feed_->cancel(line); }
  bool ended() const override { return feed_->ended(); }

  std::optional<MarketDataItem> next(std::chrono::milliseconds wait) override {
    // Items the adapter does not use (request parameters, generic ticks,
    // bid/ask tick-by-tick) are skipped within the same wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // One deadline for the whole call, so skipped items do not stretch the wait; a deadline
    // already passed gives a zero wait rather than a negative one.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto message = feed_->next(std::max(left, std::chrono::milliseconds(0)));
      // No message within the time left ends the call.
      if (!message) return std::nullopt;
      if (auto item = convert(std::move(*message))) return item;
    }
  }

 private:
  // By contract id, as the resolution found it: conId, secType and exchange.
  static tws::Contract by_id(const ResolvedContract& r) {
    // With contract id 0 the id alone cannot name the contract, so symbol and currency are sent as
    // well.
    tws::Contract c;
    c.con_id = r.contract_id;
    c.sec_type = r.stock.security_type;
    c.exchange = r.stock.exchange;
    if (r.contract_id == 0) {
      c.symbol = r.stock.symbol;
      c.currency = r.stock.currency;
    }
    return c;
  }
  static Result<int> line(tws::TwsResult<int> id) {
    if (!id) return failure(id.error());
    return *id;
  }

  // Maps each message kind to an adapter item; tick types go through tws::live_tick_type, and a
  // nullopt makes next read on within its deadline.
  static std::optional<MarketDataItem> convert(tws::MarketDataMessage&& message) {
    return std::visit(
        Overloaded{
            [](tws::TickPrice& m) -> std::optional<MarketDataItem> {
              return MdPrice{m.req_id, tws::live_tick_type(m.tick_type), m.price, m.size};
            },
            [](tws::TickSize& m) -> std::optional<MarketDataItem> {
              return MdSize{m.req_id, tws::live_tick_type(m.tick_type), m.size};
            },
            [](tws::TickString& m) -> std::optional<MarketDataItem> {
              return MdText{m.req_id, tws::live_tick_type(m.tick_type), std::move(m.value)};
            },
            [](tws::MarketDataType& m) -> std::optional<MarketDataItem> {
              return MdType{m.req_id, m.type};
            },
            [](tws::MarketDepth& m) -> std::optional<MarketDataItem> {
              // A book row with no size carries 0.
              return MdBookRow{m.req_id,
                               m.position,
                               m.operation,
                               m.side,
                               m.price,
                               m.size.value_or(0),
                               std::move(m.market_maker)};
            },
            [](tws::TickByTick& m) -> std::optional<MarketDataItem> {
              // Only tick types 1 and 2 become prints; other tick-by-tick kinds are dropped.
              if (m.tick_type != 1 && m.tick_type != 2) return std::nullopt;
              return MdPrint{m.req_id, m.time, m.price, m.size.value_or(0), std::move(m.exchange)};
            },
            [](tws::ErrorMessage& m) -> std::optional<MarketDataItem> {
              return MdNotice{m.id, m.code, std::move(m.message)};
            },
            [](tws::MarketDataEnded& m) -> std::optional<MarketDataItem> {
              return MdEnded{m.req_id, m.error.code, std::move(m.error.text)};
            },
            [](auto&) -> std::optional<MarketDataItem> { return std::nullopt; },
        },
        message);
  }

  std::weak_ptr<tws::TwsClient> client_;
  std::unique_ptr<tws::MarketDataFeed> feed_;
};

class TwsGateway : public Gateway {
 public:
  // reply_wait bounds each finite reply read: snapshots, collected lists, managed accounts and
  // cancel replies.
  TwsGateway(std::shared_ptr<tws::TwsClient> client, std::chrono::milliseconds reply_wait)
      : client_(std::move(client)), wait_(reply_wait) {}
  // Closes the session at once, so every subscription ends even while
  // another holder still owns one of them.
  ~TwsGateway() override { client_->disconnect(); }

  int server_version() const override { return client_->server_version(); }

  // The account list is read with the same reply wait as the other finite answers.
  Result<std::vector<std::string>> managed_accounts() override {
    auto accounts = client_->request_managed_accounts(wait_);
    if (!accounts) return failure(accounts.error());
    return std::move(accounts).value();
  }

  Result<SubscriptionPtr<SummaryItem>> account_summary(const std::string& group,
                                                       const std::string& tags) override {
    auto sub = client_->request_account_summary(group, tags);
    if (!sub) return failure(sub.error());
    return snapshot<SummaryItem, SummaryEnd>(
        std::move(sub).value(), wait_, [](const tws::AccountSummaryRow& r) {
          return SummaryItem{SummaryRow{r.account, r.tag, r.value, r.currency}};
        });
  }

  Result<SubscriptionPtr<PositionItem>> positions() override {
    auto sub = client_->request_positions();
    if (!sub) return failure(sub.error());
    return snapshot<PositionItem, PositionsEnd>(
        std::move(sub).value(), wait_, [](const tws::Position& p) {
          PositionReport r;
          r.account = p.account;
          r.contract_id = p.contract.con_id;
          r.symbol = p.contract.symbol;
          // A missing position becomes NaN rather than 0, so an unknown size is not mistaken for a
          // flat position.
          r.position = p.position.value_or(std::numeric_limits<double>::quiet_NaN());
          r.average_cost = p.avg_cost;
          return PositionItem{std::move(r)};
        });
  }

  Result<SubscriptionPtr<OpenOrderItem>> all_open_orders() override {
    auto sub = client_->request_all_open_orders();
    if (!sub) return failure(sub.error());
    return snapshot<OpenOrderItem, OpenOrdersEnd>(
        std::move(sub).value(), wait_, [](const tws::OpenOrdersItem& item) {
          // Each alternative of the item is converted by the matching convert overload.
          return std::visit([](const auto& m) { return OpenOrderItem{convert(m)}; }, item);
        });
  }

  Result<std::unique_ptr<OrderUpdateStream>> order_updates() override {
    auto sub = client_->order_updates();
    if (!sub) return failure(sub.error());
    return std::unique_ptr<OrderUpdateStream>(
        std::make_unique<OrderUpdates>(std::move(sub).value()));
  }

  Result<SubscriptionPtr<PnlUpdate>> account_pnl(const std::string& account,
                                                 const std::string& model_code) override {
    auto sub = client_->request_pnl(account, model_code);
    if (!sub) return failure(sub.error());
    // PnlStream gets no wait: it has no end marker and reads until the subscription ends.
    return SubscriptionPtr<PnlUpdate>(std::make_unique<PnlStream>(std::move(sub).value()));
  }

  std::int32_t next_order_id() override { return client_->next_order_id(); }

  Status place_order(std::int32_t order_id, const StockContract& contract,
                     const OrderTicket& ticket) override {
    tws::Order order;
    // Copies the ticket field by field into the client's order; the contract goes through to_tws.
    order.action = ticket.action;
    order.total_quantity = ticket.total_quantity;
    order.order_type = ticket.order_type;
    order.lmt_price = ticket.limit_price;
    order.aux_price = ticket.aux_price;
    order.tif = ticket.time_in_force;
    order.account = ticket.account;
    auto sent = client_->place_order(order_id, to_tws(contract), order);
    if (!sent) return failure(sent.error());
    return {};
  }

  Result<SubscriptionPtr<CancelReply>> cancel_order(std::int32_t order_id) override {
    auto sub = client_->cancel_order(order_id);
    if (!sub) return failure(sub.error());
    return SubscriptionPtr<CancelReply>(
        std::make_unique<CancelReplies>(std::move(sub).value(), wait_));
  }

  Result<SubscriptionPtr<ExecutionItem>> executions(const std::string& since) override {
    tws::ExecutionFilter filter;
    // Only executions since the given time are asked for; the streamer passes the start of the
    // day.
    filter.time = since;
    auto sub = client_->request_executions(filter);
    if (!sub) return failure(sub.error());
    return snapshot<ExecutionItem, ExecutionsEnd>(
        std::move(sub).value(), wait_,
        [](const tws::Execution& e) { return ExecutionItem{convert(e)}; });
  }

  Result<std::vector<ContractDescription>> matching_symbols(const std::string& pattern) override {
    auto sub = client_->request_matching_symbols(pattern);
    if (!sub) return failure(sub.error());
    auto all = collect(*sub, wait_, "matching symbols");
    if (!all) return failure(all.error());
    std::vector<ContractDescription> out;
    for (tws::ContractDescription& d : *all) {
      ContractDescription c;
      c.contract_id = d.contract.con_id;
      c.symbol = std::move(d.contract.symbol);
      c.security_type = std::move(d.contract.sec_type);
      c.exchange = std::move(d.contract.exchange);
      c.description = std::move(d.contract.description);
      out.push_back(std::move(c));
    }
    return out;
  }

  Result<std::vector<ContractDetailsRecord>> contract_details(
      const StockContract& contract) override {
    auto sub = client_->request_contract_details(to_tws(contract));
    if (!sub) return failure(sub.error());
    auto all = collect(*sub, wait_, "contract details");
    if (!all) {
      // TWS's no-definition code becomes an empty list, so get_instrument_info reports no contract
      // found rather than a failed lookup.
      if (all.error().code == kNoSecurityDefinition) return std::vector<ContractDetailsRecord>{};
      return failure(all.error());
    }
    std::vector<ContractDetailsRecord> out;
    for (tws::ContractDetails& d : *all) {
      ContractDetailsRecord r;
      r.contract_id = d.contract.con_id;
      r.symbol = d.contract.symbol;
      r.security_type = d.contract.sec_type;
      r.currency = d.contract.currency;
      r.description = d.contract.description;
      r.long_name = std::move(d.long_name);
      r.min_tick = d.min_tick;
      r.multiplier = d.contract.multiplier;
      // Trading hours arrive as one ';'-separated text and are split into sessions here.
      r.trading_hours = tws::split_list(d.trading_hours, ';');
      out.push_back(std::move(r));
    }
    return out;
  }

  // True once the client reports it is no longer connected; the polling thread checks this to end
  // the session.
  bool connection_lost() const override { return !client_->is_connected(); }

  Result<std::unique_ptr<MarketDataFeed>> market_data() override {
    auto feed = client_->market_data_feed();
    if (!feed) return failure(feed.error());
    // The feed gets client_ as a weak pointer, so it does not hold the client alive.
    return std::unique_ptr<MarketDataFeed>(
        std::make_unique<TwsMarketData>(client_, std::move(feed).value()));
  }

 private:
  std::shared_ptr<tws::TwsClient> client_;
  std::chrono::milliseconds wait_;
};

}  // namespace

GatewayConnector tws_connector(TwsLimits limits) {
  // Limits are captured by value, so every connection made through the returned connector uses the
  // same ones.
  return [limits](const std::string& address, std::int32_t client_id) -> Result<SharedGateway> {
    auto endpoint = tws::parse_address(address);
    if (!endpoint) return failure(endpoint.error());
    tws::ConnectOptions options;
    options.connect_timeout = limits.connect;
    options.handshake_timeout = limits.handshake;
    options.ready_timeout = limits.ready;
    // The reply limit serves both as the client's slot wait and as the gateway's wait for each
    // reply.
    options.slot_wait = limits.reply;
    auto client = tws::TwsClient::connect(endpoint->first, endpoint->second, client_id, options);
    if (!client) return failure(client.error());
    // The gateway shares ownership of the client; its destructor disconnects it.
    return SharedGateway(std::make_shared<TwsGateway>(std::move(client).value(), limits.reply));
  };
}

// Connects with tws_connector's default limits.
Result<SharedGateway> connect_tws(const std::string& address, std::int32_t client_id) {
  return tws_connector()(address, client_id);
}

}  // namespace lodestar::ibkr
