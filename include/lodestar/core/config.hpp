// The TOML configuration file and its loading (with the move of plain-text
// credentials into the key store).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/error.hpp"
#include "lodestar/keyring/secret_service.hpp"

namespace lodestar {

enum class BrokerType { Dxtrade, Ibkr };

// "Dxtrade" / "Ibkr" (used in messages).
const char* display_name(BrokerType type);
// "dxtrade" / "ibkr" (as written in the file and on the command line).
const char* file_name(BrokerType type);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  std::optional<std::string> username;  // legacy; always absent after load
  std::optional<std::string> password;  // legacy; always absent after load
  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;
  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

// [risk]: limits every order from the screen passes. A key absent from the
// file stays absent here, so the rewrite keeps the table as it was; absent
// means no limit, except the two protections on by default (the accessors).
// Loading refuses negative, zero (duplicate_window_ms may be 0: off),
// non-finite and non-numeric values and unknown keys, naming the key.
struct RiskSettings {
  static constexpr double kDefaultPriceBandPercent = 5.0;
  static constexpr std::int64_t kDefaultDuplicateWindowMs = 1000;

  std::optional<double> max_order_quantity{};         // shares per order
  std::optional<double> max_order_value{};            // quantity x price
  std::optional<double> max_position{};               // shares either way after the order
  std::optional<std::int64_t> max_open_orders{};      // working orders per symbol
  std::optional<double> price_band_percent{};         // from the inside
  std::optional<std::int64_t> duplicate_window_ms{};  // same order repeated within
  std::optional<double> daily_loss_limit{};           // day P/L at or below minus this locks

  double band_percent() const { return price_band_percent.value_or(kDefaultPriceBandPercent); }
  std::int64_t duplicate_window() const {
    return duplicate_window_ms.value_or(kDefaultDuplicateWindowMs);
  }
  bool operator==(const RiskSettings&) const = default;
};

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;
  std::optional<RiskSettings> risk;  // absent: no [risk] table (the defaults apply)
  bool operator==(const Config&) const = default;

  // Loads the file (default_config_path() when no path is given) and moves
  // plain-text credentials into the key store. Errors are ConfigError.
  static Result<Config> load(const std::optional<std::filesystem::path>& path);
};

// $HOME/.config/lodestar/config.toml; ConfigError "Cannot determine home directory".
Result<std::filesystem::path> default_config_path();

// Decodes TOML text; errors carry the reader's reason (not yet wrapped in
// "Failed to parse ...").
Result<Config> parse_config(const std::string& toml_text);
// The TOML document written back during credential migration (never the credentials).
std::string write_config(const Config& config);

// Key-store entries of the broker credentials: service "lodestar", users
// "username" and "password". Only names the entry; D-Bus is not touched.
inline constexpr const char* kCredentialService = "lodestar";
keyring::Entry get_entry(const std::string& user);

// Stores one credential (user "username" or "password"); true when stored.
using CredentialStore = std::function<bool(const std::string& user, std::string_view secret)>;
// Config::load with the key store passed in (Config::load uses get_entry).
Result<Config> load_config(const std::optional<std::filesystem::path>& path,
                           const CredentialStore& store);

}  // namespace lodestar
