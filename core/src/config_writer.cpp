// The TOML document written back during credential migration. The schema is
// small and fixed, so it is emitted by hand to keep the keys in field order.
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lodestar/base/quote.hpp"
#include "lodestar/core/config.hpp"

namespace lodestar {
namespace {

std::string basic_string(std::string_view text) {
  return base::quoted(text, base::QuoteStyle::Toml);
}

// Shortest text that reads back as the same double, always a TOML float.
std::string toml_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void line(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

// The trader's limits, exactly the keys that were read.
void write_risk(std::string& out, const RiskSettings& risk) {
  out += "\n[risk]\n";
  auto number = [&](std::string_view key, const std::optional<double>& v) {
    if (v) line(out, key, toml_float(*v));
  };
  auto integer = [&](std::string_view key, const std::optional<std::int64_t>& v) {
    if (v) line(out, key, std::to_string(*v));
  };
  number("max_order_quantity", risk.max_order_quantity);
  number("max_order_value", risk.max_order_value);
  number("max_position", risk.max_position);
  integer("max_open_orders", risk.max_open_orders);
  number("price_band_percent", risk.price_band_percent);
  integer("duplicate_window_ms", risk.duplicate_window_ms);
  number("daily_loss_limit", risk.daily_loss_limit);
}

}  // namespace

std::string write_config(const Config& config) {
  std::string out;
  // Root keys must precede the first table header, or they would belong to it.
  if (config.theme) line(out, "theme", basic_string(*config.theme));
  // An absent key would bring back the default bindings.
  if (config.hotkeys.empty()) line(out, "hotkeys", "[]");
  if (!out.empty()) out += '\n';

  out += "[broker]\n";
  line(out, "broker_type", basic_string(file_name(config.broker.broker_type)));
  line(out, "base_url", basic_string(config.broker.base_url));
  if (config.broker.gateway_address) {
    line(out, "gateway_address", basic_string(*config.broker.gateway_address));
  }
  if (config.broker.client_id) line(out, "client_id", std::to_string(*config.broker.client_id));

  out += "\n[account]\n";
  if (config.account.id) line(out, "id", basic_string(*config.account.id));
  line(out, "allow_live", config.account.allow_live ? "true" : "false");

  out += "\n[tui]\n";
  line(out, "refresh_ms", std::to_string(config.tui.refresh_ms));
  if (config.tui.debug_log) line(out, "debug_log", basic_string(*config.tui.debug_log));

  if (config.risk) write_risk(out, *config.risk);

  for (const HotkeyBinding& binding : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    line(out, "key", basic_string(binding.key));
    line(out, "action", basic_string(binding.action));
    if (binding.quantity) line(out, "quantity", toml_float(*binding.quantity));
    if (binding.price_offset) line(out, "price_offset", toml_float(*binding.price_offset));
  }
  return out;
}

}  // namespace lodestar
