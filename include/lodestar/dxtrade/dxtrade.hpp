// The DXtrade adapter's entry point: connect (login, WebSocket, account
// switch, live-account guard, default stock route) and the handle and
// streamer of the resulting session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "lodestar/core/broker.hpp"
#include "lodestar/core/config.hpp"
#include "lodestar/dxtrade/cookie_jar.hpp"
#include "lodestar/dxtrade/http_client.hpp"
#include "lodestar/dxtrade/stream.hpp"
#include "lodestar/dxtrade/ws_session.hpp"
#include "lodestar/keyring/secret_service.hpp"

namespace lodestar::dxtrade {

// The account the handle acts for; shared with the stream thread.
class SharedAccountSlot {
 public:
  explicit SharedAccountSlot(std::optional<std::string> id) : id_(std::move(id)) {}
  std::optional<std::string> get() const {
    std::shared_lock lock(mutex_);
    return id_;
  }
  void set(std::string id) {
    std::unique_lock lock(mutex_);
    id_ = std::move(id);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> id_;
};

// What the (disabled) HTTP session refresh of the stream thread would need.
struct SessionRefresher {
  std::string base_url;
  std::string csrf_token;
  std::string tracking_id;
  std::shared_ptr<SharedCookieJar> cookies;
  std::shared_ptr<SharedAccountSlot> current_account;
};

// The last session's identifiers, kept in memory only.
struct PersistedSession {
  std::string tracking_id;
  std::string csrf_token;
  std::unordered_map<std::string, std::string> cookies;
};
struct PersistedSessionSlot {
  std::mutex lock;
  std::optional<PersistedSession> session;
};
PersistedSessionSlot& persisted_session();

class DxTradeHandle : public BrokerHandle {
 public:
  DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::optional<std::string> default_stock_route, std::unique_ptr<HttpClient> client,
                std::shared_ptr<SharedCookieJar> cookies,
                std::shared_ptr<SharedAccountSlot> current_account,
                std::shared_ptr<StreamStop> stream_stop = nullptr);

  Result<std::string> place_order(const NewOrder& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Status switch_account(const std::string& account_id) override;
  Status subscribe_quotes(const std::vector<std::string>& symbols) override;
  Status subscribe_depth(const std::vector<std::string>& add,
                         const std::vector<std::string>& remove) override;
  Status subscribe_timeandsale(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override;
  std::string broker_name() const override { return "dxtrade"; }
  bool streams_market_data() const override { return true; }
  bool closes_positions() const override { return true; }
  Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Status request_short_locate(const std::string& symbol, std::int64_t quantity,
                              const std::string& destination) override;
  Status accept_short_locate(const std::string& locate_id) override;
  Status decline_short_locate(const std::string& locate_id) override;
  // Ends the session's stream thread within its read slice (the requests of
  // this handle keep working until the platform drops the login).
  void disconnect() override;

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
  std::optional<std::string> current_account() const { return current_account_->get(); }

 private:
  std::string base_url_;
  std::string csrf_token_;
  std::string tracking_id_;
  std::optional<std::string> default_stock_route_;
  std::unique_ptr<HttpClient> client_;
  std::shared_ptr<SharedCookieJar> cookies_;
  std::shared_ptr<SharedAccountSlot> current_account_;
  std::shared_ptr<StreamStop> stream_stop_;
};

class DxTradeStreamer : public BrokerStreamer {
 public:
  DxTradeStreamer(WsSocket socket, std::optional<SessionRefresher> refresher,
                  StreamTimings timings = {},
                  std::chrono::milliseconds read_timeout = std::chrono::seconds(5),
                  std::shared_ptr<const StreamStop> stop = nullptr);
  // With a stop: the thread reads in short slices and ends soon after the
  // stop is requested; StreamIdle still comes once per `read_timeout`.
  Result<std::pair<EventReceiver, std::thread>> start() && override;

 private:
  WsSocket socket_;
  std::optional<SessionRefresher> refresher_;
  StreamTimings timings_;
  std::chrono::milliseconds read_timeout_;
  std::shared_ptr<const StreamStop> stop_;
};

// Reads one credential from the key store (user "username" or "password").
using CredentialReader =
    std::function<std::variant<std::string, keyring::KeyringError>(const std::string& user)>;

// The waits of connect; tests shorten them, the program keeps the defaults.
struct ConnectOptions {
  DrainDurations drain;
  std::chrono::milliseconds switch_wait{2000};
  std::chrono::milliseconds switch_drain{2000};
  std::chrono::milliseconds switch_read_timeout{500};
  std::chrono::milliseconds settings_wait{500};
  HttpClientOptions http;
  // Empty: the Secret Service entries of the "lodestar" service.
  CredentialReader read_credential;
};

// The "Failed to load credentials: ..." text for a failed user-name lookup.
std::string credentials_error_text(const keyring::KeyringError& error);

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options = {});

}  // namespace lodestar::dxtrade
