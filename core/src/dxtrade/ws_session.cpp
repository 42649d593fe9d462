/*
 * Opens and primes the Atmosphere WebSocket session. handshake builds the connector URL and
 * upgrade headers, checks that an upgrade request can be built, logs the masked headers and
 * connects. It then drains messages into an AppState in two timed phases, one until ACCOUNTS
 * arrives and a fixed window after it. drain_for reuses the same drain for account switches.
 * ws_read and ws_send wrap socket I/O with wire logging, and the stream loop uses them as well.
 */
#include "lodestar/dxtrade/ws_session.hpp"

#include <algorithm>
#include <variant>

#include "lodestar/core/debug.hpp"
#include "lodestar/dxtrade/envelope_decoders.hpp"
#include "lodestar/dxtrade/error_cause.hpp"
#include "lodestar/dxtrade/messages.hpp"
#include "lodestar/dxtrade/wire_log.hpp"

namespace lodestar::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

// Received texts carry the room the message decoder reads ahead into.
static_assert(net::kPayloadSlack >= kDirectReadAhead);

// The search resumes after the inserted text, so a replacement that contains from, such as "a" to
// "aa", does not loop.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Tab is the only control character allowed; CR, LF or bytes 0x7F and above make the value render
// as <binary>.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || c == '\t';
  });
}

std::string ws_line(const char* tag, const net::Message& message) {
  // Data payloads are rendered where they lie: a large text is not copied
  // just to log its first bytes.
  if (message.kind != net::Message::Kind::Close) {
    // An empty message of the same kind is passed only to get the opcode name, leaving the payload
    // in place.
    const std::string opcode = ws_message_payload(net::Message{message.kind, {}, {}}).first;
    return std::string(tag) + " opcode=" + opcode + " len=" + std::to_string(message.data.size()) +
           " " + render_payload(message.data);
  }
  // For Close, the logged payload is the code and reason text, not raw frame bytes.
  const auto [opcode, payload] = ws_message_payload(message);
  return std::string(tag) + " opcode=" + opcode + " len=" + std::to_string(payload.size()) + " " +
         render_payload(payload);
}

// The account-switch drain of connect ignores announced tracking ids.
enum class DrainPhase { UntilAccounts, AfterAccounts, AccountSwitch };

// Reads until `deadline`; each read waits at most until then. Returns true
// when an ACCOUNTS message was applied (phase 1 then ends at once).
struct DrainOutcome {
  // Set once any frame read in this drain held an Accounts message.
  bool saw_accounts = false;
  bool ended = false;  // Close or a read error: no further phase
};

// Times out reads and continues, skips non-text frames and applies every decoded message to state.
// UntilAccounts takes each tracking id it sees, AfterAccounts takes one only if none is held yet,
// and AccountSwitch never takes one. In UntilAccounts it returns after the frame holding Accounts,
// with that whole frame applied.
DrainOutcome drain(net::WsClient& socket, AppState& state, std::string& tracking_id,
                   DrainPhase phase, Clock::time_point deadline,
                   std::chrono::milliseconds read_timeout) {
  DrainOutcome out;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Reaching the deadline returns with ended still false.
    if (left.count() <= 0) return out;
    // Never wait past the phase's end, so its duration holds even in silence.
    socket.set_read_timeout(std::min(left, read_timeout));
    auto message = ws_read(socket);
    if (!message) {
      if (message.error().is_timeout()) continue;
      out.ended = true;
      return out;
    }
    if (message->kind == net::Message::Kind::Close) {
      out.ended = true;
      return out;
    }
    if (message->kind != net::Message::Kind::Text) continue;

    AtmosphereFrame frame = parse_received_frame(std::move(message->data));
    const bool take_id = phase == DrainPhase::UntilAccounts ||
                         (phase == DrainPhase::AfterAccounts && tracking_id.empty());
    if (frame.tracking_id && take_id) {
      tracking_id = *frame.tracking_id;
    }
    for (auto& decoded : frame.messages) {
      if (std::holds_alternative<msg::Accounts>(decoded)) out.saw_accounts = true;
      for (auto& event : into_broker_events(std::move(decoded))) state.apply(std::move(event));
    }
    if (out.saw_accounts && phase == DrainPhase::UntilAccounts) return out;
  }
}

}  // namespace

// Every occurrence is replaced, not only the leading scheme.
std::string websocket_base(std::string_view base_url) {
  return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
}

// The tracking id is inserted without encoding.
std::string connector_url(std::string_view base_url, std::string_view tracking_id) {
  return websocket_base(base_url) +
         "/client/connector?X-Atmosphere-tracking-id=" + std::string(tracking_id) +
         "&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
         "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
         "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";
}

std::string host_of(std::string_view base_url) {
  const auto scheme = base_url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? base_url : base_url.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string render_ws_headers(const net::Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += ", ";
    out += name + "=";
    out += visible_ascii(value) ? debug_quoted(mask_header_value(name, value))
                                : debug_quoted("<binary>");
  }
  return out;
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const std::optional<std::string>& tracking_id,
                                  const DrainDurations& durations) {
  if (tracking_id) log_always("[ws/diag] handshake reusing tracking-id=" + *tracking_id);
  // Without a tracking id, "0" is sent.
  const std::string url = connector_url(base_url, tracking_id ? *tracking_id : "0");

  auto key = net::generate_websocket_key();
  if (!key) {
    return Error::websocket("Failed to build WS request: " + key.error().text)
        .with_cause(cause_of(key.error()));
  }
  const net::Headers headers = {
      {"Host", host_of(base_url)},       {"Cookie", std::string(cookie_header)},
      {"Origin", std::string(base_url)}, {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},          {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", key.value()}};
  auto target = net::parse_ws_url(url);
  if (!target) {
    return Error::websocket("Failed to build WS request: " + target.error().text)
        .with_cause(cause_of(target.error()));
  }
  // The request is built only to report errors before connecting; the result is discarded.
  if (auto request = net::build_upgrade_request(target->resource, headers); !request) {
    return Error::websocket("Failed to build WS request: " + request.error().text)
        .with_cause(cause_of(request.error()));
  }
  log_always("[wire/ws-handshake-tx] url=" + url + " headers=[" + render_ws_headers(headers) + "]");

  auto connected = net::WsClient::connect(url, headers);
  if (!connected) {
    return Error::websocket(connected.error().text).with_cause(cause_of(connected.error()));
  }
  WsSocket socket = std::move(connected.value());
  log_always("[wire/ws-handshake] status=" + std::to_string(socket->response().status) +
             " headers=[" + render_ws_headers(socket->response().headers) + "]");

  // Starts with an empty tracking id and no socket until the drains finish.
  HandshakeResult result{AppState{}, {}, nullptr};
  const auto start = Clock::now();
  const auto first = drain(*socket, result.state, result.tracking_id, DrainPhase::UntilAccounts,
                           start + durations.until_accounts, durations.read_timeout);
  // The second phase runs only when Accounts arrived and the socket was not closed or failed.
  if (first.saw_accounts && !first.ended) {
    (void)drain(*socket, result.state, result.tracking_id, DrainPhase::AfterAccounts,
                Clock::now() + durations.after_accounts, durations.read_timeout);
  }
  // drain shortened the read timeout, so it is restored for the stream.
  socket->set_read_timeout(durations.read_timeout);

  result.state.connected = true;
  result.state.connection_status = "Connected";
  result.socket = std::move(socket);
  return result;
}

// AccountSwitch leaves the tracking id untouched; whether the socket ended is not reported.
void drain_for(net::WsClient& socket, AppState& state, std::chrono::milliseconds duration,
               std::chrono::milliseconds read_timeout) {
  std::string ignored_tracking_id;
  (void)drain(socket, state, ignored_tracking_id, DrainPhase::AccountSwitch,
              Clock::now() + duration, read_timeout);
}

std::pair<std::string, std::string> ws_message_payload(const net::Message& message) {
  using Kind = net::Message::Kind;
  switch (message.kind) {
    case Kind::Text:
      return {"Text", message.data};
    case Kind::Binary:
      return {"Binary", message.data};
    case Kind::Ping:
      return {"Ping", message.data};
    case Kind::Pong:
      return {"Pong", message.data};
    case Kind::Close:
      // A Close without a close frame yields an empty payload.
      if (!message.close) return {"Close", ""};
      return {"Close", "code=" + net::close_code_name(message.close->code) +
                           " reason=" + debug_quoted(message.close->reason)};
  }
  // Reached only for a kind outside the listed cases.
  return {"Frame", ""};
}

// Only successful reads are logged; timeouts and errors are not.
net::WsResult<net::Message> ws_read(net::WsClient& socket) {
  auto message = socket.read();
  if (message) log_always(ws_line("[wire/ws-rx]", *message));
  return message;
}

net::WsStatus ws_send(net::WsClient& socket, const net::Message& message) {
  // Logged before sending, so a send that fails is still logged.
  log_always(ws_line("[wire/ws-tx]", message));
  return socket.send(message);
}

void set_read_timeout(net::WsClient& socket, std::optional<std::chrono::milliseconds> timeout) {
  socket.set_read_timeout(timeout);
}

void log_ws_close_local(std::string_view reason) {
  log_always("[wire/ws-tx] opcode=Close len=0 local_initiated reason=" + std::string(reason));
}

}  // namespace lodestar::dxtrade
