// Decoding the TOML configuration into Config. Messages name the key and what
// was wrong with it; unknown keys are ignored (except inside [risk]).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "lodestar/core/config.hpp"

namespace lodestar {
namespace {

// Thrown and caught inside this file only.
struct DecodeError {
  // This text becomes the Error::config message unchanged.
  std::string reason;
};

std::string type_name(const toml::node& node) {
  std::ostringstream os;
  os << node.type();
  return os.str();
}

// The root reader has an empty name, so root keys appear bare ("theme") and nested keys appear
// dotted ("broker.base_url").
std::string key_path(std::string_view table, std::string_view key) {
  if (table.empty()) return std::string(key);
  return std::string(table) + "." + std::string(key);
}

// Being noreturn lets callers use the optional after the check without an else branch.
[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected,
                               const std::string& path) {
  throw DecodeError{"invalid type: " + type_name(node) + ", expected " + std::string(expected) +
                    " for key `" + path + "`"};
}

// One TOML table being decoded, with its dotted name for messages.
class TableReader {
 public:
  // Only a reference is kept, so the toml table must outlive the reader.
  TableReader(const toml::table& table, std::string name) : table_(table), name_(std::move(name)) {}

  // This looks up a direct key of this table only; dotted paths are not followed.
  const toml::node* find(std::string_view key) const { return table_.get(key); }

  std::optional<std::string> optional_string(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    // value_exact does no conversion, so an integer or boolean where a string is expected is a
    // type error.
    auto v = node->value_exact<std::string>();
    if (!v) invalid_type(*node, "a string", key_path(name_, key));
    return v;
  }

  std::string required_string(std::string_view key) const {
    auto v = optional_string(key);
    // A key of the wrong type throws the type message from optional_string; only an absent key
    // reaches missing.
    if (!v) throw missing(key);
    return *v;
  }

  std::optional<std::int64_t> optional_integer(std::string_view key, std::int64_t min,
                                               std::int64_t max, std::string_view type) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    auto v = node->value_exact<std::int64_t>();
    if (!v) invalid_type(*node, "an integer", key_path(name_, key));
    // Both bounds are inclusive, and `type` only names the expected range in the message. For
    // example, client_id = 3000000000 gives "invalid value: integer `3000000000`, expected i32 for
    // key `broker.client_id`".
    if (*v < min || *v > max) {
      throw DecodeError{"invalid value: integer `" + std::to_string(*v) + "`, expected " +
                        std::string(type) + " for key `" + key_path(name_, key) + "`"};
    }
    return v;
  }

  std::optional<bool> optional_bool(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    auto v = node->value_exact<bool>();
    if (!v) invalid_type(*node, "a boolean", key_path(name_, key));
    return v;
  }

  // Integers are accepted where a float is expected (quantity = 3).
  std::optional<double> optional_float(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    if (auto f = node->value_exact<double>()) return f;
    // An exact float is tried first; an integer is converted, so quantity = 3 reads as 3.0.
    if (auto i = node->value_exact<std::int64_t>()) return static_cast<double>(*i);
    // No return follows because invalid_type always throws.
    invalid_type(*node, "a float", key_path(name_, key));
  }

  const toml::table* optional_table(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) invalid_type(*node, "a table", key_path(name_, key));
    return node->as_table();
  }

  // The error is returned, not thrown, so callers write throw missing(key).
  DecodeError missing(std::string_view key) const {
    std::string text = "missing field `" + std::string(key) + "`";
    if (!name_.empty()) text += " in `" + name_ + "`";
    return DecodeError{text};
  }

  const std::string& name() const { return name_; }

 private:
  const toml::table& table_;
  std::string name_;
};

BrokerType decode_broker_type(const TableReader& broker) {
  auto text = broker.optional_string("broker_type");
  // A missing broker_type means dxtrade. The match is case-sensitive, so "IBKR" is rejected.
  if (!text || *text == "dxtrade") return BrokerType::Dxtrade;
  if (*text == "ibkr") return BrokerType::Ibkr;
  throw DecodeError{"unknown variant `" + *text +
                    "`, expected `dxtrade` or `ibkr` for key `broker.broker_type`"};
}

BrokerConfig decode_broker(const TableReader& root) {
  const toml::table* table = root.optional_table("broker");
  // Only [broker] is required; the other tables fall back to defaults when absent.
  if (table == nullptr) throw root.missing("broker");
  TableReader broker(*table, "broker");
  BrokerConfig out;
  out.broker_type = decode_broker_type(broker);
  out.base_url = broker.required_string("base_url");
  out.gateway_address = broker.optional_string("gateway_address");
  // The limits are i32's, so the narrowing cast below cannot change the value.
  if (auto id = broker.optional_integer("client_id", std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(), "i32")) {
    out.client_id = static_cast<std::int32_t>(*id);
  }
  out.username = broker.optional_string("username");
  out.password = broker.optional_string("password");
  return out;
}

AccountConfig decode_account(const TableReader& root) {
  AccountConfig out;
  const toml::table* table = root.optional_table("account");
  if (table == nullptr) return out;
  TableReader account(*table, "account");
  out.id = account.optional_string("id");
  // An absent allow_live means false.
  out.allow_live = account.optional_bool("allow_live").value_or(false);
  return out;
}

TuiConfig decode_tui(const TableReader& root) {
  TuiConfig out;
  const toml::table* table = root.optional_table("tui");
  if (table == nullptr) return out;
  TableReader tui(*table, "tui");
  if (auto ms =
          tui.optional_integer("refresh_ms", 0, std::numeric_limits<std::int64_t>::max(), "u64")) {
    out.refresh_ms = static_cast<std::uint64_t>(*ms);
  }
  out.debug_log = tui.optional_string("debug_log");
  return out;
}

std::vector<HotkeyBinding> decode_hotkeys(const TableReader& root) {
  const toml::node* node = root.find("hotkeys");
  // An absent key gives the default bindings, but an empty array gives none; the writer relies on
  // this when it emits hotkeys = [].
  if (node == nullptr) return default_hotkeys();
  const toml::array* array = node->as_array();
  if (array == nullptr) invalid_type(*node, "an array of tables", "hotkeys");
  std::vector<HotkeyBinding> out;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    // Element names such as hotkeys[2] give messages like "missing field `key` in `hotkeys[2]`".
    std::string name = "hotkeys[" + std::to_string(i) + "]";
    if (!element.is_table()) invalid_type(element, "a table", name);
    TableReader binding(*element.as_table(), name);
    HotkeyBinding b;
    b.key = binding.required_string("key");
    b.action = binding.required_string("action");
    b.quantity = binding.optional_float("quantity");
    b.price_offset = binding.optional_float("price_offset");
    out.push_back(std::move(b));
  }
  return out;
}

// A limit of [risk]: a finite number above zero (an integer is accepted).
std::optional<double> positive_number(const TableReader& risk, std::string_view key) {
  auto v = risk.optional_float(key);
  // This is written as a negation so that NaN, for which every comparison is false, is rejected
  // along with infinities, zero and negatives.
  if (v && !(std::isfinite(*v) && *v > 0)) {
    throw DecodeError{"invalid value: `" + fmt::format("{}", *v) +
                      "`, expected a positive number for key `" + key_path(risk.name(), key) + "`"};
  }
  return v;
}

constexpr std::array<std::string_view, 7> kRiskKeys = {
    "max_order_quantity", "max_order_value",     "max_position",    "max_open_orders",
    "price_band_percent", "duplicate_window_ms", "daily_loss_limit"};

// Strict, unlike the other tables: a misspelt limit would otherwise be no
// limit at all, and the credential rewrite would drop it from the file.
std::optional<RiskSettings> decode_risk(const TableReader& root) {
  const toml::table* table = root.optional_table("risk");
  if (table == nullptr) return std::nullopt;
  // Every key is checked before any value is decoded, so a misspelt key is reported ahead of a bad
  // value. The message lists all seven known keys in order.
  for (const auto& [key, value] : *table) {
    if (std::find(kRiskKeys.begin(), kRiskKeys.end(), key.str()) != kRiskKeys.end()) continue;
    std::string known;
    for (std::string_view k : kRiskKeys)
      known += (known.empty() ? "`" : ", `") + std::string(k) + "`";
    throw DecodeError{"unknown field `" + std::string(key.str()) + "` in `risk`, expected one of " +
                      known};
  }
  TableReader risk(*table, "risk");
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  RiskSettings out;
  out.max_order_quantity = positive_number(risk, "max_order_quantity");
  out.max_order_value = positive_number(risk, "max_order_value");
  out.max_position = positive_number(risk, "max_position");
  // max_open_orders must be at least 1, while duplicate_window_ms may be 0.
  out.max_open_orders = risk.optional_integer("max_open_orders", 1, kMax, "a positive integer");
  out.price_band_percent = positive_number(risk, "price_band_percent");
  out.duplicate_window_ms =
      risk.optional_integer("duplicate_window_ms", 0, kMax, "a non-negative integer");
  out.daily_loss_limit = positive_number(risk, "daily_loss_limit");
  return out;
}

// The decoding order decides which error is reported when several keys are wrong: broker first,
// risk last.
Config decode(const toml::table& table) {
  TableReader root(table, "");
  Config out;
  out.broker = decode_broker(root);
  out.account = decode_account(root);
  out.tui = decode_tui(root);
  out.hotkeys = decode_hotkeys(root);
  out.theme = root.optional_string("theme");
  out.risk = decode_risk(root);
  return out;
}

}  // namespace

Result<Config> parse_config(const std::string& toml_text) {
  toml::table table;
  try {
    table = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    // Syntax errors carry the line and column from the parser's source region; decode errors carry
    // none.
    return Error::config(std::string(e.description()) + " at line " + std::to_string(begin.line) +
                         ", column " + std::to_string(begin.column));
  }
  try {
    // Only DecodeError is turned into an Error here; any other exception propagates to the caller.
    return decode(table);
  } catch (const DecodeError& e) {
    return Error::config(e.reason);
  }
}

}  // namespace lodestar
