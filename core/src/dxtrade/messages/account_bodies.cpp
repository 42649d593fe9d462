// Bodies of the account-side message types: accounts, switch, metrics, orders,
// positions, instruments, routes, settings and order rejections.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "body_wires.hpp"
#include "lodestar/core/json_fields.hpp"
#include "lodestar/core/types.hpp"
#include "lodestar/dxtrade/message_bodies.hpp"

namespace lodestar::dxtrade {
namespace {

// Arrays pass as well as objects; whatever FieldReader does with an array decides the result.
bool is_record(const Json& v) {
  return v.is_object() || v.is_array();
}

bool read_account(const Json& v, DxTradeAccount& out) {
  if (!is_record(v)) return false;
  FieldReader r(v);
  // "id" is the only required field and is kept raw, so a number or a string id is stored as it
  // arrived.
  r.required("id", out.id, rule::raw)
      .optional("accountCode", out.account_code, rule::text)
      .optional("paperMoney", out.paper_money, rule::boolean)
      .optional("cashType", out.cash_type, rule::text)
      .optional("tradeAssetTypes", out.trade_asset_types, rule::text_list)
      .optional("currency", out.currency, rule::text);
  return r.finish();
}

bool read_account_list(const Json& v, std::vector<DxTradeAccount>& out) {
  return rule::list_of(v, out, read_account);
}

template <class Record>
bool read_record(const Json& v, Record& out) {
  return decode(v, out);
}

// Metrics must be an object or an array before decode sees them.
bool read_metrics(const Json& v, lodestar::AccountMetrics& out) {
  return is_record(v) && decode(v, out);
}

using TextMap = std::map<std::string, std::string>;

bool read_route_map(const Json& v, RouteMap& out) {
  // A non-object or a repeated top-level key rejects the whole map.
  if (!v.is_object() || has_duplicate_keys(v)) return false;
  RouteMap routes;
  for (const auto& [key, inner] : v.items()) {
    TextMap targets;
    if (!rule::text_map(inner, targets)) return false;
    routes.emplace(key, std::move(targets));
  }
  // `out` is assigned only after every inner map has read, so a failure leaves the caller's map
  // untouched.
  out = std::move(routes);
  return true;
}

// A lookup that finds nothing on non-objects; non-strings read as "".
std::string text_at(const Json& v, const char* key) {
  // Non-objects, missing keys and non-string values all give "", so callers cannot tell absence
  // from an empty string.
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

void print_rejection(const OrderRejection& rejection) {
  std::string line =
      "[ws] ORDER REJECTED: symbol=" + rejection.symbol + " reason=" + rejection.reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<OrderRejection> rejection_in(const Json& element) {
  // An entry counts only if it is a TRADE_LOG whose "parametersTO" has orderStatus REJECTED and a
  // non-empty rejectReason. Anything else is not a rejection.
  if (text_at(element, "messageCategory") != "TRADE_LOG") return std::nullopt;
  auto params = element.find("parametersTO");
  if (params == element.end()) return std::nullopt;
  if (text_at(*params, "orderStatus") != "REJECTED") return std::nullopt;
  OrderRejection rejection;
  rejection.reason = text_at(*params, "rejectReason");
  if (rejection.reason.empty()) return std::nullopt;
  rejection.symbol = text_at(*params, "symbol");
  // "orderKey" wins when it is a string; otherwise "orderCode" is used, and "" when neither is a
  // string.
  auto key = params->find("orderKey");  // end() on a non-object
  rejection.order_code = (key != params->end() && key->is_string())
                             ? key->get_ref<const std::string&>()
                             : text_at(*params, "orderCode");
  return rejection;
}

}  // namespace

// Only absent fields are filled, so values the platform did send always win. An empty account id
// leaves `account` unset.
void complete_order(Order& order, const std::string& account_id) {
  if (!order.account && !account_id.empty()) order.account = account_id;
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty()) {
    // The instrument is the first key of the "instruments" object; an empty object or a non-object
    // leaves it unset.
    order.instrument = order.instruments->begin().key();  // keys are in byte order
  }
  // The side follows the sign of the quantity: -5 gives SELL, and 0 or 3 gives BUY. Without a
  // quantity the side stays unset.
  if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
  if (!order.tif) order.tif = order.time_in_force;
  if (!order.issue_time && order.created_time) {
    order.issue_time = epoch_ms_to_iso(*order.created_time);
  }
  // The last fill time is preferred over the modified time; with neither, transaction_time stays
  // unset.
  if (!order.transaction_time) {
    if (order.last_fill_time) {
      order.transaction_time = epoch_ms_to_iso(*order.last_fill_time);
    } else if (order.modified_time) {
      order.transaction_time = epoch_ms_to_iso(*order.modified_time);
    }
  }
}

// The account id parameter is unused, because the accounts list is not tied to one account.
BodyResult decode_accounts(const Json& body, const std::string&) {
  if (!is_record(body)) return std::nullopt;
  AccountsBody accounts;
  FieldReader r(body);
  r.optional("currentAccount", accounts.current_account, read_account)
      .with_default("availableAccounts", accounts.available_accounts, read_account_list, {});
  if (!r.finish()) return std::nullopt;
  return msg::Accounts{std::move(accounts)};
}

// No check is made: a non-object body or a non-string id still gives a message, with an empty id.
BodyResult decode_account_switched(const Json& body, const std::string&) {
  // The id comes from the body here, and any other shape gives "".
  return msg::AccountSwitched{text_at(body, "accountId")};
}

BodyResult decode_account_metrics(const Json& body, const std::string& account_id) {
  if (!is_record(body)) return std::nullopt;
  std::optional<lodestar::AccountMetrics> metrics;
  FieldReader r(body);
  r.optional("allMetrics", metrics, read_metrics);
  // A body without "allMetrics" is refused, not turned into empty metrics.
  if (!r.finish() || !metrics) return std::nullopt;
  return msg::AccountMetrics{account_id, std::move(*metrics)};
}

BodyResult decode_orders(const Json& body, const std::string& account_id) {
  std::vector<Order> orders;
  if (!rule::list_of(body, orders, read_record<Order>)) return std::nullopt;
  // Each order gets the session's account id and its derived fields before the message is built.
  for (Order& order : orders) complete_order(order, account_id);
  return msg::Orders{account_id, std::move(orders)};
}

BodyResult decode_positions(const Json& body, const std::string& account_id) {
  std::vector<Position> positions;
  if (!rule::list_of(body, positions, read_record<Position>)) return std::nullopt;
  return msg::Positions{account_id, std::move(positions)};
}

BodyResult decode_instruments(const Json& body, const std::string&) {
  std::vector<Instrument> instruments;
  if (!rule::list_of(body, instruments, read_record<Instrument>)) return std::nullopt;
  return msg::Instruments{std::move(instruments)};
}

BodyResult decode_default_routes(const Json& body, const std::string&) {
  if (!is_record(body)) return std::nullopt;
  RouteMap routes;
  FieldReader r(body);
  r.required("defaultRoutes", routes, read_route_map);
  if (!r.finish()) return std::nullopt;
  return msg::DefaultRoutes{std::move(routes)};
}

BodyResult decode_user_settings(const Json& body, const std::string&) {
  if (!is_record(body)) return std::nullopt;
  SettingsMap settings;
  FieldReader r(body);
  r.required("settings", settings, rule::text_map);
  if (!r.finish()) return std::nullopt;
  return msg::UserSettings{std::move(settings)};
}

BodyResult decode_order_rejections(const Json& body, const std::string&) {
  // Non-object elements are skipped silently, so one odd element does not refuse the batch.
  if (!body.is_array()) return std::nullopt;
  std::vector<OrderRejection> rejections;
  for (const Json& element : body) {
    if (!element.is_object()) continue;
    if (std::optional<OrderRejection> rejection = rejection_in(element)) {
      // Each rejection is written to stderr as soon as it is found, before the message is
      // returned.
      print_rejection(*rejection);
      rejections.push_back(std::move(*rejection));
    }
  }
  // An array with no rejection in it gives no message at all, rather than an empty list.
  if (rejections.empty()) return std::nullopt;
  return msg::OrderRejectReasons{std::move(rejections)};
}

}  // namespace lodestar::dxtrade
