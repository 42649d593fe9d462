// Field tables of every record the platform sends, and the body readers built
// on them. Keys and rules mirror the DOM decoders (types.cpp and the *_bodies
// files) field for field; the finishing steps are shared (body_wires.hpp).
#include "direct_bodies.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "body_wires.hpp"
#include "lodestar/dxtrade/message_wire.hpp"

namespace lodestar::dxtrade::direct {
namespace {

namespace r = rule;

// ---- Account side -----------------------------------------------------------

// Hands the whole pages in [from, up_to) back to the system once they add up
// to a worthwhile amount; `from` moves on. They read as zeros afterwards.
void release_pages_before(char*& from, const char* up_to) {
  // The page size is taken as 4096, and memory is released only in runs of at least 1 MiB.
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kBatch = 1 << 20;
  // `end` is rounded down to a page boundary, but `from` goes to madvise as it is, so `from` must
  // start page-aligned. After each release it stays aligned, since it becomes `end`.
  const auto end = reinterpret_cast<std::uintptr_t>(up_to) & ~(kPage - 1);
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  // With `from` at 0x100000 and `up_to` at 0x1FFFFF, `end` is 0x1FF000, below 0x200000, so nothing
  // happens. With `up_to` at 0x200010, `end` is 0x200000 and exactly 1 MiB is released.
  if (end < start + kBatch) return;
  ::madvise(from, end - start, MADV_DONTNEED);
  from = reinterpret_cast<char*>(end);
}

// The body's elements, from the text when the body is the elided list.
template <class T, class Element>
bool list_body(Value& body, std::vector<T>& out, ElidedList* elided, Element element) {
  // The elided path is taken only when an ElidedList is given, the body is an array, and its raw
  // token starts at the placeholder's own address. This is a pointer identity, not a text
  // comparison. Anything else is read as an ordinary list.
  if (!elided || kind_of(body) != Kind::Array ||
      body.raw_json_token().data() != elided->placeholder) {
    return r::list_of(body, out, kBodyDepth, element);
  }
  od::array placeholder;
  // The placeholder itself must be an empty array; the first element found fails the body.
  if (body.get_array().get(placeholder)) return false;
  for (auto item : placeholder) {
    (void)item;
    return false;  // "[]" it must be
  }
  // One parser per thread is reused across calls, so its buffers are kept between bodies.
  thread_local od::parser parser;
  T scratch{};
  // In check-only mode, each element is validated into `scratch` and thrown away, so `out` stays
  // empty.
  if (!elided->check_only) out.reserve(elided->elements.size());
  for (std::string_view text : elided->elements) {
    // Text before the current element may be returned to the system here, so earlier elements'
    // views must not be read again after this loop moves past them.
    if (elided->release_from) release_pages_before(elided->release_from, text.data());
    od::document doc;
    Value element_value;
    // Assigning a fresh T for each element keeps fields of the previous element from carrying over
    // into the next check.
    T& item = elided->check_only ? (scratch = T{}) : out.emplace_back();
    // The room from the element's start to readable_end is passed as the buffer capacity. The
    // on-demand parser needs bytes past the text as padding, and this is what supplies them.
    const auto readable = static_cast<std::size_t>(elided->readable_end - text.data());
    // The element fails on a parse error, a missing root value, or a rejecting reader. It also
    // fails when the parser's location is not past the end, meaning text was left over after the
    // element.
    if (parser.iterate(text.data(), text.size(), readable).get(doc) ||
        doc.get_value().get(element_value) || !element(element_value, item, kBodyDepth + 1) ||
        doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return false;
    }
  }
  // `read` is set only after every element succeeded; any failure returns earlier with it
  // untouched.
  elided->read = true;
  return true;
}

// These are declared ahead because the tables below name them before their definitions, which
// follow the tables they use.
bool read_metrics(Value& v, AccountMetrics& out, int depth);
bool read_position_key(Value& v, PositionKey& out, int depth);
bool read_leg(Value& v, OrderLeg& out, int depth);
bool read_legs(Value& v, std::vector<OrderLeg>& out, int depth) {
  return r::list_of(v, out, depth, read_leg);
}

// Every metric is an optional float, so {} decodes to metrics with nothing set.
constexpr auto kMetrics = schema<AccountMetrics>(
    optional<&AccountMetrics::available_funds, r::float64>("availableFunds"),
    optional<&AccountMetrics::open_pl, r::float64>("openPl"),
    optional<&AccountMetrics::equity, r::float64>("equity"),
    optional<&AccountMetrics::initial_margin, r::float64>("initialMargin"),
    optional<&AccountMetrics::maintenance_margin, r::float64>("maintenanceMargin"),
    optional<&AccountMetrics::net_liquidation, r::float64>("netLiquidation"),
    optional<&AccountMetrics::cash_without_loan, r::float64>("cashWithoutLoan"),
    optional<&AccountMetrics::stock_buying_power, r::float64>("stockBuyingPower"),
    optional<&AccountMetrics::settled_funds, r::float64>("settledFunds"),
    optional<&AccountMetrics::day_closed_pl, r::float64>("dayClosedPl"),
    optional<&AccountMetrics::day_net_pl, r::float64>("dayNetPl"),
    optional<&AccountMetrics::day_open_pl, r::float64>("dayOpenPl"));

constexpr auto kPositionKey =
    schema<PositionKey>(optional<&PositionKey::instrument_id, r::string_or_number>("instrumentId"),
                        optional<&PositionKey::position_code, r::text>("positionCode"));

constexpr auto kPosition = schema<Position>(
    optional<&Position::uid, r::text>("uid"), optional<&Position::account_id, r::text>("accountId"),
    optional<&Position::position_key, read_position_key>("positionKey"),
    optional<&Position::quantity, r::float64>("quantity"),
    optional<&Position::cost, r::float64>("cost"),
    optional<&Position::cost_basis, r::float64>("costBasis"),
    optional<&Position::open_cost, r::float64>("openCost"),
    optional<&Position::margin_rate, r::float64>("marginRate"),
    optional<&Position::time, r::integer>("time"),
    optional<&Position::modified_time, r::integer>("modifiedTime"),
    optional<&Position::user_login, r::text>("userLogin"),
    optional<&Position::take_profit, r::raw>("takeProfit"),
    optional<&Position::stop_loss, r::raw>("stopLoss"),
    optional<&Position::symbol, r::text>("symbol"));

constexpr auto kLeg = schema<OrderLeg>(
    optional<&OrderLeg::instrument, r::text>("instrument"),
    optional<&OrderLeg::position_effect, r::text>("positionEffect"),
    nan_as_none<&OrderLeg::price>("price"), nan_as_none<&OrderLeg::leg_ratio>("legRatio"),
    nan_as_none<&OrderLeg::quantity>("quantity"),
    nan_as_none<&OrderLeg::filled_quantity>("filledQuantity"),
    nan_as_none<&OrderLeg::remaining_quantity>("remainingQuantity"),
    nan_as_none<&OrderLeg::average_price>("averagePrice"));

// No order field is required. Fields the platform leaves out are filled later by complete_order,
// through finish_message.
constexpr auto kOrder = schema<Order>(
    optional<&Order::account, r::text>("account"),
    optional<&Order::order_id, r::string_or_number>("orderId"),
    optional<&Order::order_code, r::text>("orderCode"),
    optional<&Order::version, r::integer>("version"),
    optional<&Order::client_order_id, r::text>("clientOrderId"),
    optional<&Order::action_code, r::text>("actionCode"),
    optional<&Order::leg_count, r::integer>("legCount"),
    optional<&Order::order_type, r::text>("type"),
    optional<&Order::instrument, r::text>("instrument"),
    optional<&Order::status, r::text>("status"),
    optional<&Order::final_status, r::boolean>("finalStatus"),
    optional<&Order::side, r::text>("side"), optional<&Order::tif, r::text>("tif"),
    optional<&Order::legs, read_legs>("legs"), optional<&Order::issue_time, r::text>("issueTime"),
    optional<&Order::transaction_time, r::text>("transactionTime"),
    optional<&Order::order_chain_id, r::string_or_number>("orderChainId"),
    nan_as_none<&Order::quantity>("quantity"), nan_as_none<&Order::limit_price>("limitPrice"),
    nan_as_none<&Order::average_price>("averagePrice"),
    nan_as_none<&Order::filled_quantity>("filledQuantity"),
    nan_as_none<&Order::remaining_quantity>("remainingQuantity"),
    optional<&Order::reject_reason, r::text>("rejectReason"),
    optional<&Order::time_in_force, r::text>("timeInForce"),
    optional<&Order::instruments, r::raw>("instruments"),
    optional<&Order::created_time, r::integer>("createdTime"),
    optional<&Order::modified_time, r::integer>("modifiedTime"),
    optional<&Order::last_fill_time, r::integer>("lastFillTime"),
    nan_as_none<&Order::stop_price>("stopPrice"));

constexpr auto kInstrument =
    schema<Instrument>(optional<&Instrument::id, r::string_or_number>("id"),
                       optional<&Instrument::symbol, r::text>("symbol"),
                       optional<&Instrument::description, r::text>("description"),
                       optional<&Instrument::instrument_type, r::text>("type"),
                       optional<&Instrument::subtype, r::text>("subtype"),
                       optional<&Instrument::currency, r::text>("currency"),
                       optional<&Instrument::currency_precision, r::int32>("currencyPrecision"),
                       optional<&Instrument::precision, r::int32>("precision"),
                       optional<&Instrument::pips_size, r::float64>("pipsSize"),
                       optional<&Instrument::quantity_increment, r::float64>("quantityIncrement"),
                       optional<&Instrument::quantity_precision, r::int32>("quantityPrecision"),
                       optional<&Instrument::price_increment, r::float64>("priceIncrement"),
                       optional<&Instrument::lot_size, r::float64>("lotSize"),
                       optional<&Instrument::multiplier, r::float64>("multiplier"),
                       optional<&Instrument::open, r::boolean>("open"),
                       optional<&Instrument::trading_hours, r::text>("tradingHours"),
                       optional<&Instrument::additional_fields, r::text_map>("additionalFields"));

// Same rules as the DOM reader: the raw "id" is required and the rest optional.
constexpr auto kAccount = schema<DxTradeAccount>(
    required<&DxTradeAccount::id, r::raw>("id"),
    optional<&DxTradeAccount::account_code, r::text>("accountCode"),
    optional<&DxTradeAccount::paper_money, r::boolean>("paperMoney"),
    optional<&DxTradeAccount::cash_type, r::text>("cashType"),
    optional<&DxTradeAccount::trade_asset_types, r::text_list>("tradeAssetTypes"),
    optional<&DxTradeAccount::currency, r::text>("currency"));

bool read_account(Value& v, DxTradeAccount& out, int depth) {
  return read_record(v, out, kAccount, depth);
}
bool read_accounts(Value& v, std::vector<DxTradeAccount>& out, int depth) {
  return r::list_of(v, out, depth, read_account);
}

// A missing "availableAccounts" gives an empty list; "currentAccount" may be absent.
constexpr auto kAccounts = schema<AccountsBody>(
    optional<&AccountsBody::current_account, read_account>("currentAccount"),
    with_default<&AccountsBody::available_accounts, read_accounts>("availableAccounts"));

bool read_metrics(Value& v, AccountMetrics& out, int depth) {
  return read_record(v, out, kMetrics, depth);
}
bool read_position_key(Value& v, PositionKey& out, int depth) {
  return read_record(v, out, kPositionKey, depth);
}
bool read_leg(Value& v, OrderLeg& out, int depth) {
  return read_record(v, out, kLeg, depth);
}
bool read_position(Value& v, Position& out, int depth) {
  return read_record(v, out, kPosition, depth);
}
bool read_order(Value& v, Order& out, int depth) {
  return read_record(v, out, kOrder, depth);
}
bool read_instrument(Value& v, Instrument& out, int depth) {
  return read_record(v, out, kInstrument, depth);
}

struct MetricsBody {
  std::optional<AccountMetrics> all_metrics;
};
constexpr auto kMetricsBody =
    schema<MetricsBody>(optional<&MetricsBody::all_metrics, read_metrics>("allMetrics"));

// An object (never an array) of text maps, no key twice.
bool read_route_map(Value& v, RouteMap& out, int depth) {
  // The inner values must each be a text map; map_of refuses an array or a repeated key.
  return r::map_of(v, out, depth, r::text_map);
}

struct RoutesBody {
  RouteMap routes;
};
// "defaultRoutes" is required, so a body without it fails.
constexpr auto kRoutesBody =
    schema<RoutesBody>(required<&RoutesBody::routes, read_route_map>("defaultRoutes"));

struct SettingsBody {
  SettingsMap settings;
};
constexpr auto kSettingsBody =
    schema<SettingsBody>(required<&SettingsBody::settings, r::text_map>("settings"));

// This body is never an elided list, so the pointer is ignored.
bool accounts_body(Value& body, DxTradeMessage& out, ElidedList*) {
  AccountsBody accounts;
  if (!read_record(body, accounts, kAccounts, kBodyDepth)) return false;
  out = msg::Accounts{std::move(accounts)};
  return true;
}

// The id comes from the body's "accountId" when that is a string; any other
// shape gives "". Never fails on valid JSON.
bool account_switched_body(Value& body, DxTradeMessage& out, ElidedList*) {
  msg::AccountSwitched switched;
  // A non-object body is still walked, so malformed JSON fails; a valid one gives an empty id.
  if (kind_of(body) != Kind::Object) {
    if (!skip_value(body, kBodyDepth)) return false;
    out = std::move(switched);
    return true;
  }
  od::object object;
  if (body.get_object().get(object)) return false;
  // A repeated key makes add() fail, so the body is refused here. Such input is left to the DOM
  // decoder, which keeps the last value.
  SeenKeys keys;  // the DOM keeps the last of two equal keys: leave that to it
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) || !read_key(field, key) || !keys.add(key)) return false;
    // An "accountId" that is not a string is skipped like any other member, leaving the id "".
    if (key == "accountId" && kind_of(field.value()) == Kind::String) {
      if (!read_string(field.value(), switched.account_id)) return false;
    } else if (!skip_value(field.value(), kBodyDepth + 1)) {
      return false;
    }
  }
  out = std::move(switched);
  return true;
}

bool account_metrics_body(Value& body, DxTradeMessage& out, ElidedList*) {
  MetricsBody metrics;
  if (!read_record(body, metrics, kMetricsBody, kBodyDepth) || !metrics.all_metrics) return false;
  // The account id is left empty here; finish_message fills it from the session.
  out = msg::AccountMetrics{{}, std::move(*metrics.all_metrics)};
  return true;
}

bool orders_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<Order> orders;
  if (!list_body(body, orders, elided, read_order)) return false;
  // The account id and the order completion are both left to finish_message.
  out = msg::Orders{{}, std::move(orders)};
  return true;
}

bool positions_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<Position> positions;
  if (!list_body(body, positions, elided, read_position)) return false;
  out = msg::Positions{{}, std::move(positions)};
  return true;
}

bool instruments_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<Instrument> instruments;
  if (!list_body(body, instruments, elided, read_instrument)) return false;
  out = msg::Instruments{std::move(instruments)};
  return true;
}

bool default_routes_body(Value& body, DxTradeMessage& out, ElidedList*) {
  RoutesBody routes;
  if (!read_record(body, routes, kRoutesBody, kBodyDepth)) return false;
  out = msg::DefaultRoutes{std::move(routes.routes)};
  return true;
}

bool user_settings_body(Value& body, DxTradeMessage& out, ElidedList*) {
  SettingsBody settings;
  if (!read_record(body, settings, kSettingsBody, kBodyDepth)) return false;
  out = msg::UserSettings{std::move(settings.settings)};
  return true;
}

// ---- Market data ------------------------------------------------------------

constexpr auto kQuote = schema<QuoteWire>(optional<&QuoteWire::symbol, r::text>("symbol"),
                                          optional<&QuoteWire::bid, r::float64>("bid"),
                                          optional<&QuoteWire::ask, r::float64>("ask"),
                                          optional<&QuoteWire::mark_price, r::float64>("markPrice"),
                                          optional<&QuoteWire::date, r::integer>("date"));

constexpr auto kTrade = schema<TradeWire>(
    optional<&TradeWire::symbol, r::text>("symbol"), optional<&TradeWire::last, r::float64>("last"),
    optional<&TradeWire::volume, r::integer>("volume"),
    optional<&TradeWire::quantity, r::integer>("quantity"),
    optional<&TradeWire::time, r::integer>("time"),
    optional<&TradeWire::last_direction, r::integer>("lastDirection"));

constexpr auto kSummary = schema<SummaryWire>(
    optional<&SummaryWire::symbol, r::text>("symbol"),
    with_default<&SummaryWire::day_high, r::tolerant_float>("dayHigh"),
    with_default<&SummaryWire::day_low, r::tolerant_float>("dayLow"),
    with_default<&SummaryWire::day_open, r::tolerant_float>("dayOpen"),
    with_default<&SummaryWire::day_close_price, r::tolerant_float>("dayClosePrice"),
    with_default<&SummaryWire::prev_day_close, r::tolerant_float>("prevDayClose"),
    optional<&SummaryWire::open_interest, r::integer>("openInterest"),
    optional<&SummaryWire::quantity, r::integer>("quantity"));

constexpr auto kLadderSymbol =
    schema<LadderSymbolWire>(required<&LadderSymbolWire::symbol, r::text>("symbol"),
                             required<&LadderSymbolWire::model_filter, r::text>("modelFilter"));

constexpr auto kLadderExchange = schema<LadderExchangeWire>(
    required<&LadderExchangeWire::exchange_code, r::text>("exchangeCode"),
    with_default<&LadderExchangeWire::size, r::integer>("size"));

bool read_ladder_symbol(Value& v, LadderSymbolWire& out, int depth) {
  return read_record(v, out, kLadderSymbol, depth);
}
bool read_ladder_exchange(Value& v, LadderExchangeWire& out, int depth) {
  return read_record(v, out, kLadderExchange, depth);
}
bool read_ladder_exchanges(Value& v, std::vector<LadderExchangeWire>& out, int depth) {
  return r::list_of(v, out, depth, read_ladder_exchange);
}

constexpr auto kLadderLevel = schema<LadderLevelWire>(
    required<&LadderLevelWire::price, r::float64>("price"),
    required<&LadderLevelWire::size, r::integer>("size"),
    with_default<&LadderLevelWire::market_maker_t_os, read_ladder_exchanges>("marketMakerTOs"));

bool read_ladder_level(Value& v, LadderLevelWire& out, int depth) {
  return read_record(v, out, kLadderLevel, depth);
}
bool read_ladder_levels(Value& v, std::vector<LadderLevelWire>& out, int depth) {
  return r::list_of(v, out, depth, read_ladder_level);
}

constexpr auto kLadderBook = schema<LadderBookWire>(
    required<&LadderBookWire::order_book_symbol, read_ladder_symbol>("orderBookSymbol"),
    with_default<&LadderBookWire::bids, read_ladder_levels>("bids"),
    with_default<&LadderBookWire::asks, read_ladder_levels>("asks"));

constexpr auto kPrint = schema<TimeAndSaleEntryWire>(
    required<&TimeAndSaleEntryWire::time, r::integer>("time"),
    optional<&TimeAndSaleEntryWire::exchange_code, r::text>("exchangeCode"),
    required<&TimeAndSaleEntryWire::price, r::float64>("price"),
    required<&TimeAndSaleEntryWire::size, r::float64>("size"),
    optional<&TimeAndSaleEntryWire::sale_type, r::text>("type"));

bool read_print(Value& v, TimeAndSaleEntryWire& out, int depth) {
  return read_record(v, out, kPrint, depth);
}
bool read_prints(Value& v, std::vector<TimeAndSaleEntryWire>& out, int depth) {
  return r::list_of(v, out, depth, read_print);
}

constexpr auto kTimeAndSaleSymbol =
    schema<TimeAndSaleSymbolWire>(required<&TimeAndSaleSymbolWire::symbol, r::text>("symbol"),
                                  with_default<&TimeAndSaleSymbolWire::list, read_prints>("list"));

// Binding the table as a template argument turns each schema into a plain reader with the same
// signature as the hand-written ones.
template <class T, const auto& Table>
bool read_with(Value& v, T& out, int depth) {
  return read_record(v, out, Table, depth);
}

bool quotes_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<QuoteWire> wires;
  if (!list_body(body, wires, elided, read_with<QuoteWire, kQuote>)) return false;
  // quotes_from drops elements without a symbol, so a batch can shrink or end up empty.
  out = msg::Quotes{quotes_from(std::move(wires))};
  return true;
}

bool trades_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<TradeWire> wires;
  if (!list_body(body, wires, elided, read_with<TradeWire, kTrade>)) return false;
  // Trades use the same quote conversion, with the same dropping of symbol-less elements.
  out = msg::Trades{quotes_from(std::move(wires))};
  return true;
}

bool summaries_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  // Validated only: no summary field has a place in a quote yet.
  std::vector<SummaryWire> wires;
  if (!list_body(body, wires, elided, read_with<SummaryWire, kSummary>)) return false;
  // The summaries are validated by the read above, but the message carries none of them.
  out = msg::Summaries{};
  return true;
}

bool ladder_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<LadderBookWire> books;
  if (!list_body(body, books, elided, read_with<LadderBookWire, kLadderBook>)) return false;
  out = msg::Ladder{std::move(books)};
  return true;
}

bool time_and_sale_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<TimeAndSaleSymbolWire> symbols;
  if (!list_body(body, symbols, elided, read_with<TimeAndSaleSymbolWire, kTimeAndSaleSymbol>)) {
    return false;
  }
  out = msg::TimeAndSale{std::move(symbols)};
  return true;
}

// ---- Short locate -----------------------------------------------------------

struct DestinationsBody {
  std::vector<std::string> codes;
};
// An absent "destinationCodes" gives an empty list, not a failure.
constexpr auto kDestinations = schema<DestinationsBody>(
    with_default<&DestinationsBody::codes, r::text_list>("destinationCodes"));

using W = ShortLocateOrderWire;
// "orderId" is the only required field. The rest default to zero or empty, but a value of the
// wrong type still fails the body.
constexpr auto kLocateOrder = schema<W>(
    required<&W::order_id, r::integer>("orderId"),
    with_default<&W::account_id, r::text>("accountId"),
    with_default<&W::account_code, r::text>("accountCode"),
    with_default<&W::created_time, r::integer>("createdTime"),
    with_default<&W::state, r::text>("state"), with_default<&W::symbol, r::text>("symbol"),
    with_default<&W::requested_quantity, r::integer>("requestedQuantity"),
    with_default<&W::offer_quantity, r::integer>("offerQuantity"),
    with_default<&W::filled_quantity, r::integer>("filledQuantity"),
    with_default<&W::offer_price, r::float64>("offerPrice"),
    with_default<&W::fill_price, r::float64>("fillPrice"),
    with_default<&W::total_price, r::float64>("totalPrice"),
    with_default<&W::provider, r::text>("provider"),
    with_default<&W::expires_in, r::integer>("expiresIn"),
    optional<&W::reject_reason, r::text>("rejectReason"));

using U = ShortLocateUpdateBody;
constexpr auto kLocateUpdate = schema<U>(
    optional<&U::id, r::text>("id"), optional<&U::request_id, r::text>("requestId"),
    optional<&U::symbol, r::text>("symbol"),
    optional<&U::requested_quantity, r::integer>("requestedQuantity"),
    optional<&U::quantity, r::integer>("quantity"),
    optional<&U::destination, r::text>("destination"), optional<&U::status, r::text>("status"),
    optional<&U::available_quantity, r::integer>("availableQuantity"),
    optional<&U::rate, r::float64>("rate"),
    optional<&U::rate_per_share, r::float64>("ratePerShare"),
    optional<&U::total_cost, r::float64>("totalCost"),
    optional<&U::expires_at, r::text>("expiresAt"),
    optional<&U::expiration_time, r::integer>("expirationTime"),
    optional<&U::created_time, r::integer>("createdTime"),
    optional<&U::message, r::text>("message"));

bool destinations_body(Value& body, DxTradeMessage& out, ElidedList*) {
  DestinationsBody destinations;
  if (!read_record(body, destinations, kDestinations, kBodyDepth)) return false;
  out = msg::ShortLocateDestinations{std::move(destinations.codes)};
  return true;
}

bool locate_orders_body(Value& body, DxTradeMessage& out, ElidedList* elided) {
  std::vector<W> wires;
  if (!list_body(body, wires, elided, read_with<W, kLocateOrder>)) return false;
  std::vector<ShortLocateRequest> requests;
  requests.reserve(wires.size());
  // Each wire becomes one request in the same order; request_from takes the wire by move.
  for (W& w : wires) requests.push_back(request_from(std::move(w)));
  out = msg::ShortLocateOrders{std::move(requests)};
  return true;
}

bool locate_update_body(Value& body, DxTradeMessage& out, ElidedList*) {
  U update;
  if (!read_record(body, update, kLocateUpdate, kBodyDepth)) return false;
  std::optional<ShortLocateRequest> request = request_from(std::move(update));
  // An update with neither "id" nor "requestId" is refused here.
  if (!request) return false;  // no id: Unknown, which the DOM path builds
  out = msg::ShortLocateUpdate{std::move(*request)};
  return true;
}

struct TypeEntry {
  std::string_view msg_type;
  BodyReader reader;
};

// The table has 19 entries. Four locate message types share locate_update_body, and lookup is a
// linear scan where the first exact match wins.
constexpr std::array kReaders{
    TypeEntry{"ACCOUNTS", accounts_body},
    TypeEntry{"ACCOUNT_SWITCHED", account_switched_body},
    TypeEntry{"ACCOUNT_METRICS", account_metrics_body},
    TypeEntry{"ORDERS", orders_body},
    TypeEntry{"POSITIONS", positions_body},
    TypeEntry{"INSTRUMENTS", instruments_body},
    TypeEntry{"QUOTE", quotes_body},
    TypeEntry{"TRADE", trades_body},
    TypeEntry{"SUMMARY", summaries_body},
    TypeEntry{"SHORT_LOCATE_DESTINATIONS", destinations_body},
    TypeEntry{"SHORT_LOCATE_UPDATE", locate_update_body},
    TypeEntry{"SHORT_LOCATE_QUOTE", locate_update_body},
    TypeEntry{"SHORT_LOCATE_STATUS", locate_update_body},
    TypeEntry{"SHORT_LOCATE_REQUEST", locate_update_body},
    TypeEntry{"SHORT_LOCATE_ORDER", locate_orders_body},
    TypeEntry{"ZIRA_DEFAULT_BROKERAGE_ROUTING", default_routes_body},
    TypeEntry{"USER_SETTINGS", user_settings_body},
    TypeEntry{"LADDER", ladder_body},
    TypeEntry{"TIME_AND_SALE", time_and_sale_body},
};

}  // namespace

// Matching is exact and case-sensitive; an unknown type gives nullptr.
BodyReader body_reader_for(std::string_view msg_type) {
  for (const TypeEntry& entry : kReaders) {
    if (entry.msg_type == msg_type) return entry.reader;
  }
  return nullptr;
}

// Only ACCOUNT_SWITCHED has a meaning without a body: it becomes a switch with an empty account
// id.
bool message_without_body(std::string_view msg_type, DxTradeMessage& out) {
  if (msg_type != "ACCOUNT_SWITCHED") return false;
  out = msg::AccountSwitched{};
  return true;
}

// The direct readers leave account ids empty, so this must run after decoding. Orders, positions
// and metrics get the session's id, and orders are also completed; other message types are left
// untouched.
void finish_message(DxTradeMessage& message, const std::string& account_id) {
  if (auto* orders = std::get_if<msg::Orders>(&message)) {
    orders->account_id = account_id;
    for (Order& order : orders->orders) complete_order(order, account_id);
  } else if (auto* positions = std::get_if<msg::Positions>(&message)) {
    positions->account_id = account_id;
  } else if (auto* metrics = std::get_if<msg::AccountMetrics>(&message)) {
    metrics->account_id = account_id;
  }
}

}  // namespace lodestar::dxtrade::direct
