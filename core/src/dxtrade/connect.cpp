// connect: log in, open the WebSocket, bring the platform to the configured
// account, refuse live accounts unless allowed, make sure a default stock
// route exists, and hand back the session.
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "lodestar/core/config.hpp"
#include "lodestar/core/debug.hpp"
#include "lodestar/dxtrade/auth.hpp"
#include "lodestar/dxtrade/dxtrade.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/url.hpp"
#include "lodestar/dxtrade/wire_log.hpp"

namespace lodestar::dxtrade {

namespace {

struct Credentials {
  std::string username;
  std::string password;
};

// This is the default CredentialReader; it reads the key-store entry named by user, which is
// "username" or "password" here.
std::variant<std::string, keyring::KeyringError> read_from_key_store(const std::string& user) {
  return get_entry(user).read();
}

// Config values are used only when both username and password are set; if just one is set, both
// come from the reader. A username failure gets the hinted text from credentials_error_text, while
// a password failure carries only the raw message.
Result<Credentials> load_credentials(const Config& config, const ConnectOptions& options) {
  if (config.broker.username && config.broker.password) {
    return Credentials{*config.broker.username, *config.broker.password};
  }
  // A reader supplied in options replaces the key store entirely.
  const CredentialReader read =
      options.read_credential ? options.read_credential : CredentialReader(read_from_key_store);
  auto username = read("username");
  if (auto* error = std::get_if<keyring::KeyringError>(&username)) {
    return Error::config(credentials_error_text(*error));
  }
  auto password = read("password");
  if (auto* error = std::get_if<keyring::KeyringError>(&password)) {
    return Error::config("Failed to load password from keyring: " + error->message);
  }
  return Credentials{std::get<std::string>(std::move(username)),
                     std::get<std::string>(std::move(password))};
}

void say(const std::string& line) {
  std::cerr << line << "\n" << std::flush;
}

std::string short_locate_counts(const AppState& state) {
  return std::to_string(state.short_locate_destinations.size()) + " destinations, " +
         std::to_string(state.short_locates.size()) + " requests";
}

// Looks up default_routes[account]["STOCK"] and returns nullopt if either the account or the STOCK
// entry is missing.
std::optional<std::string> stock_route_for(const AppState& state, const std::string& account) {
  auto routes = state.default_routes.find(account);
  if (routes == state.default_routes.end()) return std::nullopt;
  auto stock = routes->second.find("STOCK");
  if (stock == routes->second.end()) return std::nullopt;
  return stock->second;
}

// The bracketed, quoted list of cookie names in the jar's header string.
std::string cookie_key_list(const std::string& header) {
  // Splits on "; " and keeps only the text before each '=', so values stay out of the log. For
  // example, "a=1; b=2" gives the two names, quoted by debug_quoted, inside brackets. An empty
  // header gives "[]". After the last part, end is the size and start jumps past it, ending the
  // loop.
  std::string out = "[";
  std::size_t start = 0;
  bool first = true;
  while (start < header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    const std::string part = header.substr(start, end - start);
    if (!first) out += ", ";
    out += debug_quoted(part.substr(0, part.find('=')));
    first = false;
    start = end + 2;
  }
  return out + "]";
}

// Switches the platform to `target`, drains what it pushes, and reopens the
// WebSocket when the account changed (keeping short-locate data the new
// socket does not resend).
Status bring_to_account(HttpClient& client, const std::string& base_url,
                        const std::string& csrf_token, const std::string& target, CookieJar& jar,
                        HandshakeResult& ws, const ConnectOptions& options) {
  const std::optional<std::string> current = ws.state.current_account_id();
  // A nullopt current account compares unequal to any target, so an unknown account always reopens
  // the socket.
  const bool needs_new_ws = current != target;
  say("[connect] Account switch: target=" + target + ", current=" + debug_optional(current) +
      ", needs_new_ws=" + (needs_new_ws ? "true" : "false"));
  say("[connect] Pre-drain short locate: " + short_locate_counts(ws.state));

  // This switch_account fails only on transport errors; a refused switch carries on to the drain
  // and reconnect.
  if (auto switched = switch_account(client, base_url, csrf_token, target, jar); !switched) {
    return switched;
  }
  // The wait, then the drain, lets the platform's pushed messages update ws.state. The normal read
  // timeout is restored afterwards, because the drain uses the shorter switch timeout.
  std::this_thread::sleep_for(options.switch_wait);
  drain_for(*ws.socket, ws.state, options.switch_drain, options.switch_read_timeout);
  set_read_timeout(*ws.socket, options.drain.read_timeout);
  say("[connect] Post-drain short locate: " + short_locate_counts(ws.state));

  if (!needs_new_ws) return {};
  // Copies are taken before close because the handshake below replaces ws, state included.
  auto destinations = ws.state.short_locate_destinations;
  auto locates = ws.state.short_locates;
  say("[connect] Saved " + std::to_string(destinations.size()) + " destinations and " +
      std::to_string(locates.size()) + " locates before new WS");
  log_always("[wire/ws-tx] opcode=Close len=0 local_initiated reason=account_switch");
  ws.socket->close();

  // The jar now includes any cookies set by the switch, so the new socket opens in the switched
  // session.
  auto reopened = handshake(base_url, jar.to_header_string(), std::nullopt, options.drain);
  if (!reopened) return std::move(reopened).error();
  ws = std::move(reopened).value();
  say("[connect] New WS handshake: " + short_locate_counts(ws.state));
  // Saved data is restored only when the new socket sent none, so fresh data from the new socket
  // takes precedence.
  if (ws.state.short_locate_destinations.empty() && !destinations.empty()) {
    ws.state.short_locate_destinations = std::move(destinations);
  }
  if (ws.state.short_locates.empty() && !locates.empty())
    ws.state.short_locates = std::move(locates);
  say("[connect] Final short locate: " + short_locate_counts(ws.state));
  return {};
}

Status check_live_account_guard(const Config& config, const AppState& state) {
  // allow_live bypasses the check. With no current account, the error reports "unknown".
  // paper_money must be exactly true, so false and an unknown value are both refused.
  if (config.account.allow_live) return {};
  if (!state.current_account) return Error::live_account_guard("unknown", std::nullopt);
  const Account& account = *state.current_account;
  if (account.paper_money != true) {
    return Error::live_account_guard(account.id, account.paper_money);
  }
  return {};
}

// Saves "DEFAULT_ORDER_ROUTE_{account} STOCK" in the user settings, over the
// WebSocket or, when that send fails, over REST. Never fails connect.
std::string save_default_stock_route(HttpClient& client, const std::string& base_url,
                                     const std::string& csrf_token, const std::string& target,
                                     const CookieJar& jar, HandshakeResult& ws,
                                     const ConnectOptions& options) {
  // SMART is the fallback when the state has no STOCK route for the target. For target "123", the
  // key becomes "DEFAULT_ORDER_ROUTE_123 STOCK".
  const std::string route = stock_route_for(ws.state, target).value_or("SMART");
  const nlohmann::json settings = {{"DEFAULT_ORDER_ROUTE_" + target + " STOCK", route}};
  const nlohmann::json message = {{"body", {{"settings", settings}}},
                                  {"type", "SAVE_USER_SETTINGS"}};
  const auto compact = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };

  // A successful WebSocket send is not confirmed; the code only waits settings_wait before
  // returning.
  if (ws_send(*ws.socket, net::Message::text(compact(message)))) {
    std::this_thread::sleep_for(options.settings_wait);
    return route;
  }

  // The REST fallback sends just the content type, CSRF token and cookies, not the full browser
  // header set from rest_headers.
  HttpRequest put;
  put.method = "PUT";
  put.url = base_url + "/api/users/settings";
  put.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                 {"X-CSRF-Token", csrf_token},
                 {"Cookie", jar.to_header_string()}};
  put.body = compact({{"settings", settings}});
  const std::string secrets[] = {csrf_token};
  log_http_tx(put.method, put.url, put.headers, put.body, secrets);
  auto answer = client.send(put);
  // Transport failures and error statuses are only reported with say; the chosen route is returned
  // either way.
  if (!answer) {
    say("[connect] WARNING: Could not set default stock route via REST: " +
        answer.error().payload());
    return route;
  }
  LoggedResponse logged = http_consume_logged(std::move(answer).value(), secrets);
  if (logged.status >= 400) {
    say("[connect] WARNING: userSettings REST " + std::to_string(logged.status) + " " +
        logged.body);
  }
  return route;
}

}  // namespace

// FailureKind::Other keeps the generic hint. The result reads "Failed to load credentials:
// <message> — <hint>".
std::string credentials_error_text(const keyring::KeyringError& error) {
  const char* hint = "Check that your OS keyring service is running.";
  switch (error.kind) {
    case keyring::FailureKind::NoEntry:
      hint = "No credentials saved. Open Settings and enter your broker username/password.";
      break;
    case keyring::FailureKind::NoStore:
      hint =
          "No keyring backend available. Ensure gnome-keyring-daemon is running and that "
          "lodestar-cli was built with its Secret Service backend (the keyring/ layer over "
          "libdbus-1, always enabled in this build).";
      break;
    case keyring::FailureKind::Other:
      break;
  }
  return "Failed to load credentials: " + error.message + " \u2014 " + hint;
}

PersistedSessionSlot& persisted_session() {
  // A function-local static is created once, thread-safely, and shared by every connect call in
  // the process.
  static PersistedSessionSlot slot;
  return slot;
}

// The order matters. preflight supplies the first cookies and the token, login's cookies are sent
// to the WebSocket handshake, and the live-account guard runs only after the switch, so it checks
// the account actually reached. Any failing step returns its error, and later steps are skipped.
Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
  auto client = std::make_unique<HttpClient>(options.http);
  const std::string base_url = trim_base_url(config.broker.base_url);

  auto credentials = load_credentials(config, options);
  if (!credentials) return std::move(credentials).error();

  CookieJar jar;
  auto csrf = preflight(*client, base_url, jar);
  if (!csrf) return std::move(csrf).error();
  const std::string csrf_token = std::move(csrf).value();
  if (auto logged_in = login(*client, base_url, credentials->username, credentials->password, jar);
      !logged_in) {
    return std::move(logged_in).error();
  }

  auto opened = handshake(base_url, jar.to_header_string(), std::nullopt, options.drain);
  if (!opened) return std::move(opened).error();
  HandshakeResult ws = std::move(opened).value();

  // If neither config nor the socket names an account, no switch happens and no route is saved.
  const std::optional<std::string> target =
      config.account.id ? config.account.id : ws.state.current_account_id();
  if (target) {
    if (auto moved = bring_to_account(*client, base_url, csrf_token, *target, jar, ws, options);
        !moved) {
      return std::move(moved).error();
    }
  }

  if (auto guarded = check_live_account_guard(config, ws.state); !guarded) {
    return std::move(guarded).error();
  }

  std::optional<std::string> default_stock_route;
  if (auto current = ws.state.current_account_id()) {
    default_stock_route = stock_route_for(ws.state, *current);
  }
  // A route saved here is used only when the state had none for the current account.
  if (target && !ws.state.has_user_route()) {
    std::string route =
        save_default_stock_route(*client, base_url, csrf_token, *target, jar, ws, options);
    if (!default_stock_route) default_stock_route = std::move(route);
  }

  log_always("[connect] Final cookie keys: " + cookie_key_list(jar.to_header_string()));
  {
    auto& slot = persisted_session();
    std::lock_guard lock(slot.lock);
    // The tracking id, token and cookie entries are stored under the slot's mutex.
    slot.session = PersistedSession{ws.tracking_id, csrf_token, jar.entries()};
  }
  log_always("[ws/diag] persisted session saved");

  // The local jar is moved into the shared jar, so it must not be used after this line.
  auto cookies = std::make_shared<SharedCookieJar>(std::move(jar));
  auto account_slot = std::make_shared<SharedAccountSlot>(
      config.account.id ? config.account.id : ws.state.current_account_id());
  SessionRefresher refresher{base_url, csrf_token, ws.tracking_id, cookies, account_slot};
  // disconnect() on the handle ends the stream thread: a program that opens
  // many sessions does not keep the old ones reading.
  auto stream_stop = std::make_shared<StreamStop>();
  auto handle = std::make_shared<DxTradeHandle>(base_url, csrf_token, ws.tracking_id,
                                                std::move(default_stock_route), std::move(client),
                                                cookies, account_slot, stream_stop);
  auto streamer =
      std::make_unique<DxTradeStreamer>(std::move(ws.socket), std::move(refresher), StreamTimings{},
                                        std::chrono::seconds(5), std::move(stream_stop));
  return BrokerSession{std::move(ws.state), std::move(handle), std::move(streamer)};
}

}  // namespace lodestar::dxtrade
