/*
 * Encodes each outgoing request as a sequence of fields through MessageBuilder, ending with
 * finish(), which yields the message or an error. Most messages start with their id and a version
 * through message(). The PnL, matching-symbols, place-order and tick-by-tick messages start from a
 * bare builder and carry no version field. The market-data, depth and tick-by-tick requests share
 * add_contract's block, while contract details and place-order write longer blocks of their own.
 * The receiver reads fields by position, so adding, dropping or reordering any add call changes
 * every later field it sees.
 */
#include "lodestar/tws/requests.hpp"

#include "lodestar/tws/wire.hpp"

namespace lodestar::tws {

namespace {

// Outgoing message ids.
constexpr int kReqIds = 8;
// Each constant is written as the first field of its message, either through message() or on a
// bare builder.
constexpr int kReqExecutions = 7;
constexpr int kReqContractData = 9;
constexpr int kReqMktData = 1;
constexpr int kCancelMktData = 2;
constexpr int kPlaceOrder = 3;
constexpr int kReqMktDepth = 10;
constexpr int kCancelMktDepth = 11;
constexpr int kReqMarketDataType = 59;
constexpr int kReqTickByTick = 97;
constexpr int kCancelTickByTick = 98;
constexpr int kCancelOrder = 4;
constexpr int kReqAllOpenOrders = 16;
constexpr int kReqManagedAccts = 17;
constexpr int kReqPositions = 61;
constexpr int kReqAccountSummary = 62;
constexpr int kCancelAccountSummary = 63;
constexpr int kCancelPositions = 64;
constexpr int kStartApi = 71;
constexpr int kReqMatchingSymbols = 81;
constexpr int kReqPnl = 92;
constexpr int kCancelPnl = 93;

// Writes the message id and the given version as the first two fields; callers append the rest in
// wire order and then call finish.
MessageBuilder message(int id, int version) {
  MessageBuilder b;
  b.add(id).add(version);
  return b;
}

// conId .. tradingClass, the contract block of the market-data requests
// (without includeExpired and secId fields).
MessageBuilder& add_contract(MessageBuilder& b, const Contract& c) {
  // Twelve fields in a fixed order, returning b so calls can chain. Contract details also need
  // include_expired and the sec-id fields, and place-order needs the sec-id pair, so both spell
  // out their blocks in full.
  return b.add(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date_or_contract_month)
      .add(c.strike)
      .add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class);
}

}  // namespace

// Version 2, then the client id and the capability text.
TwsResult<std::string> encode_start_api(int client_id, std::string_view optional_capabilities) {
  return message(kStartApi, 2).add(client_id).add(optional_capabilities).finish();
}

TwsResult<std::string> encode_req_ids() {
  // The 1 written after the version is a fixed field value of this message, not a second version.
  return message(kReqIds, 1).add(1).finish();
}

TwsResult<std::string> encode_req_managed_accounts() {
  return message(kReqManagedAccts, 1).finish();
}

TwsResult<std::string> encode_req_account_summary(int req_id, std::string_view group,
                                                  std::string_view tags) {
  return message(kReqAccountSummary, 1).add(req_id).add(group).add(tags).finish();
}

TwsResult<std::string> encode_cancel_account_summary(int req_id) {
  return message(kCancelAccountSummary, 1).add(req_id).finish();
}

TwsResult<std::string> encode_req_positions() {
  return message(kReqPositions, 1).finish();
}

TwsResult<std::string> encode_cancel_positions() {
  return message(kCancelPositions, 1).finish();
}

TwsResult<std::string> encode_req_all_open_orders() {
  return message(kReqAllOpenOrders, 1).finish();
}

// With no version field, the request id follows the message id directly, then the account and
// model code.
TwsResult<std::string> encode_req_pnl(int req_id, std::string_view account,
                                      std::string_view model_code) {
  MessageBuilder b;
  b.add(kReqPnl).add(req_id).add(account).add(model_code);
  return b.finish();
}

TwsResult<std::string> encode_cancel_pnl(int req_id) {
  MessageBuilder b;
  b.add(kCancelPnl).add(req_id);
  return b.finish();
}

TwsResult<std::string> encode_req_executions(int req_id, const ExecutionFilter& f) {
  // Version 3. Every filter field is always sent, whether set or not, because the receiver matches
  // fields by position.
  MessageBuilder b = message(kReqExecutions, 3);
  b.add(req_id)
      .add(f.client_id)
      .add(f.account)
      .add(f.time)
      .add(f.symbol)
      .add(f.sec_type)
      .add(f.exchange)
      .add(f.side);
  return b.finish();
}

TwsResult<std::string> encode_req_contract_data(int req_id, const Contract& c) {
  // Version 8 with the full contract block: after trading_class come include_expired, the sec-id
  // pair and issuer_id.
  MessageBuilder b = message(kReqContractData, 8);
  b.add(req_id)
      .add(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date_or_contract_month)
      .add(c.strike)
      .add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class)
      .add(c.include_expired)
      .add(c.sec_id_type)
      .add(c.sec_id)
      .add(c.issuer_id);
  return b.finish();
}

TwsResult<std::string> encode_req_matching_symbols(int req_id, std::string_view pattern) {
  MessageBuilder b;
  b.add(kReqMatchingSymbols).add(req_id).add(pattern);
  return b.finish();
}

// No version field. The contract block carries the sec-id pair but not include_expired, so it
// differs from both add_contract and the contract-details block.
TwsResult<std::string> encode_place_order(int order_id, const Contract& c, const Order& o) {
  MessageBuilder b;
  b.add(kPlaceOrder).add(order_id);
  // Contract.
  b.add(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date_or_contract_month)
      .add(c.strike)
      .add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class)
      .add(c.sec_id_type)
      .add(c.sec_id);
  // Main order fields.
  b.add(o.action);
  // An unset quantity goes out as an empty field rather than a zero.
  if (o.total_quantity) {
    b.add_decimal(*o.total_quantity);
  } else {
    b.add_empty();
  }
  // From the extended fields on, each constant fills the wire slot its trailing comment names;
  // add_empty(k) fills k consecutive slots, so a wrong count shifts every later field.
  b.add(o.order_type).add(o.lmt_price).add(o.aux_price);
  // Extended order fields.
  b.add(o.tif)
      .add(o.oca_group)
      .add(o.account)
      .add(o.open_close)
      .add(o.origin)
      .add(o.order_ref)
      .add(o.transmit)
      .add(o.parent_id)
      .add(false)  // blockOrder
      .add(false)  // sweepToFill
      .add(0)      // displaySize
      .add(0)      // triggerMethod
      .add(o.outside_rth)
      .add(o.hidden);
  // No combo legs: the contract is never a BAG here.
  b.add_empty()  // sharesAllocation
      .add(0.0)  // discretionaryAmt
      .add(o.good_after_time)
      .add(o.good_till_date)
      .add_empty(4)  // faGroup, faMethod, faPercentage, faProfile
      .add(o.model_code)
      .add(0)         // shortSaleSlot
      .add_empty()    // designatedLocation
      .add(-1)        // exemptCode
      .add(0)         // ocaType
      .add_empty(2)   // rule80A, settlingFirm
      .add(false)     // allOrNone
      .add_empty(2)   // minQty, percentOffset
      .add(false)     // eTradeOnly (a 1 is rejected)
      .add(false)     // firmQuoteOnly (a 1 is rejected)
      .add_empty()    // nbboPriceCap (a value is rejected)
      .add(0)         // auctionStrategy
      .add_empty(5)   // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
      .add(false)     // overridePercentageConstraints
      .add_empty(4)   // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
      .add(false)     // continuousUpdate
      .add_empty(9)   // referencePriceType .. activeStopTime (scale fields, scaleTable, times)
      .add_empty()    // hedgeType
      .add(false)     // optOutSmartRouting
      .add_empty(2)   // clearingAccount, clearingIntent
      .add(false)     // notHeld
      .add(false)     // deltaNeutralContractPresent
      .add_empty(2)   // algoStrategy, algoId
      .add(false)     // whatIf
      .add_empty()    // orderMiscOptions
      .add(false)     // solicited
      .add(false)     // randomizeSize
      .add(false)     // randomizePrice
      .add(0)         // conditionsCount
      .add_empty(6)   // adjustedOrderType, triggerPrice, lmtPriceOffset, adjusted stop/limit/trail
      .add(0)         // adjustableTrailingUnit
      .add_empty()    // extOperator
      .add_empty(2)   // softDollarTier name, value
      .add_empty()    // cashQty
      .add_empty(4)   // MiFID II decision maker/algo, execution trader/algo
      .add(false)     // dontUseAutoPriceForHedge
      .add(false)     // isOmsContainer
      .add(false)     // discretionaryUpToLimitPrice
      .add_empty(3)   // usePriceMgmtAlgo, duration, postToAts
      .add(false)     // autoCancelParent
      .add_empty(2);  // advancedErrorOverride, manualOrderTime
  return b.finish();
}

TwsResult<std::string> encode_cancel_order(int order_id) {
  // Version 1, the order id, then one empty trailing field.
  return message(kCancelOrder, 1).add(order_id).add_empty().finish();
}

TwsResult<std::string> encode_req_market_data_type(int type) {
  return message(kReqMarketDataType, 1).add(type).finish();
}

TwsResult<std::string> encode_req_mkt_data(int req_id, const Contract& contract,
                                           std::string_view generic_ticks) {
  // Version 11. Five fields follow the contract: a false combo flag, generic_ticks, two false
  // flags and one empty field, in that order.
  MessageBuilder b = message(kReqMktData, 11);
  b.add(req_id);
  add_contract(b, contract);
  // No combo legs (never a BAG here), no delta-neutral contract.
  b.add(false).add(generic_ticks).add(false).add(false).add_empty();
  return b.finish();
}

TwsResult<std::string> encode_cancel_mkt_data(int req_id) {
  return message(kCancelMktData, 2).add(req_id).finish();
}

TwsResult<std::string> encode_req_mkt_depth(int req_id, const Contract& contract, int num_rows,
                                            bool smart_depth) {
  MessageBuilder b = message(kReqMktDepth, 5);
  b.add(req_id);
  add_contract(b, contract);
  // The smart_depth sent here must match the one encode_cancel_mkt_depth later sends, which
  // MarketDataFeed::cancel takes from the stored route.
  b.add(num_rows).add(smart_depth).add_empty();
  return b.finish();
}

TwsResult<std::string> encode_cancel_mkt_depth(int req_id, bool smart_depth) {
  // Unlike the other cancels, this carries a flag after the id: the request's smart_depth.
  return message(kCancelMktDepth, 1).add(req_id).add(smart_depth).finish();
}

TwsResult<std::string> encode_req_tick_by_tick(int req_id, const Contract& contract,
                                               std::string_view tick_type) {
  MessageBuilder b;
  b.add(kReqTickByTick).add(req_id);
  add_contract(b, contract);
  // After the tick type come a 0 and a false, both fixed here.
  b.add(tick_type).add(0).add(false);
  return b.finish();
}

// Like the PnL messages, carries no version field.
TwsResult<std::string> encode_cancel_tick_by_tick(int req_id) {
  MessageBuilder b;
  b.add(kCancelTickByTick).add(req_id);
  return b.finish();
}

}  // namespace lodestar::tws
