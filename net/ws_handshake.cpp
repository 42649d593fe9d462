/*
 * Client side of the WebSocket opening handshake: parses ws/wss URLs, makes a random key, writes
 * the GET upgrade request from caller-supplied headers, reads the HTTP reply incrementally and
 * verifies it. UpgradeResponseReader buffers bytes until the blank line that ends the header
 * block. It then parses the status line and headers, and keeps any bytes after the block as
 * leftover, so frame data that arrived in the same read is not lost. check_upgrade_response must
 * be given the same key that was sent, because it recomputes the expected Sec-WebSocket-Accept
 * from that key.
 */
#include "lodestar/net/ws_handshake.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lodestar::net {

namespace {

// ASCII case-insensitive comparison; strings of unequal length fail without comparing characters.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs, the optional whitespace around HTTP header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Sized to the base64 length 4 * ceil(n / 3): 16 bytes give 24 characters and a 20-byte SHA-1
// digest gives 28. The string is then cut to the count EVP_EncodeBlock returns.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An HTTP token character is visible ASCII other than the listed separators; space, controls and
// bytes of 0x7F and above are excluded.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

WsError url_error(std::string text) {
  return WsError::make(WsError::Kind::Url, std::move(text));
}

}  // namespace

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes holds the larger, IPv6, binary form. inet_pton returns 1 only for a whole valid
  // address.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

WsResult<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return url_error("URL has no scheme: " + std::string(url));
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return url_error("URL scheme not supported: " + scheme);
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view resource = path_at == std::string_view::npos ? "" : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) {
    return url_error("URL with credentials not supported");
  }

  std::string_view port_text;
  // A bracketed host is stored without its brackets, and anything after ']' must be ":port". For
  // example, "[::1]:9000" gives host "::1" and port text "9000".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return url_error("Unterminated IPv6 address in URL");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return url_error("Invalid authority in URL");
      port_text = after.substr(1);
    }
  } else {
    // The last colon splits host from port. With no colon, rfind gives npos, so substr keeps the
    // whole authority as the host and the port text stays empty.
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return url_error("URL has no host");
  for (char c : out.host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return url_error("Invalid host in URL");
  }

  // An absent or empty port falls back to 443 for wss and 80 for ws.
  out.port = out.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The port must be all digits, with nothing after them, and between 1 and 65535. "0", "70000",
    // "80a" and "+80" all fail.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return url_error("Invalid port in URL: " + std::string(port_text));
    }
    out.port = static_cast<std::uint16_t>(value);
  }

  // Built by appending to a fresh string: g++ 12 at -O3 reports a false
  // -Wrestrict when a literal is inserted or assigned into a std::string.
  std::string path(resource.empty() || resource.front() == '?' ? 1 : 0, '/');
  // The preceding line gives one leading '/' when the resource is empty or starts with '?'. So ""
  // becomes "/" and "?x=1" becomes "/?x=1", while "/a" is kept as it is.
  path += resource;
  out.resource = std::move(path);
  // Spaces and control bytes would break the request line, so they are refused in the resource.
  for (char c : out.resource) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return url_error("Invalid character in URL path");
    }
  }
  return out;
}

// Sixteen random bytes encode to the 24-character Sec-WebSocket-Key. A failure of the generator is
// reported instead of sending a predictable key.
WsResult<std::string> generate_websocket_key() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    return WsError::make(WsError::Kind::Request, "random generator failed");
  }
  return base64(raw, sizeof raw);
}

// Appends the protocol's fixed GUID to the key, hashes the result with SHA-1 and base64-encodes
// the digest, giving the 28-character value the server must return.
std::string websocket_accept_for(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  return base64(digest, size);
}

// Writes the request line, then only the caller's headers, in their order. Names must be non-empty
// tokens, and values may contain no control byte except tab. That way no name or value can end a
// header line or the head early.
WsResult<std::string> build_upgrade_request(const std::string& resource, const Headers& headers) {
  std::string out = "GET " + resource + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      return WsError::make(WsError::Kind::Request, "invalid HTTP header name");
    }
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) {
        return WsError::make(WsError::Kind::Request, "invalid HTTP header value");
      }
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // The empty line ends the request head.
  out += "\r\n";
  return out;
}

// The header name matches case-insensitively, and the first match wins when a name repeats.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Returns an empty optional until "\r\n\r\n" has arrived. While waiting, the accumulated size is
// capped by max_bytes_.
WsResult<std::optional<UpgradeResponse>> UpgradeResponseReader::feed(std::string_view bytes) {
  using R = WsResult<std::optional<UpgradeResponse>>;
  buffer_.append(bytes);
  const auto end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffer_.size() > max_bytes_) {
      return WsError::make(WsError::Kind::Protocol, "Handshake response headers too large");
    }
    return R(std::optional<UpgradeResponse>{});
  }
  // Even with the terminator present, a head longer than max_bytes_ is refused. A reply that
  // arrives in one read is limited the same way as one that arrives in pieces.
  if (end + 4 > max_bytes_) {
    return WsError::make(WsError::Kind::Protocol, "Handshake response headers too large");
  }

  UpgradeResponse resp;
  resp.raw = buffer_.substr(0, end + 4);
  // Bytes after the blank line are kept for the caller, and buffer_ is emptied.
  leftover_ = buffer_.substr(end + 4);
  buffer_.clear();

  std::string_view head(resp.raw.data(), end);
  const auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 101 Switching Protocols"
  if (status_line.substr(0, 5) != "HTTP/" || status_line.size() < 12 || status_line[8] != ' ') {
    return WsError::make(WsError::Kind::Protocol, "Invalid HTTP status line in handshake response");
  }
  std::string_view code = status_line.substr(9, 3);
  // The three characters at 9 to 11 must all be digits, followed either by the end of the line or
  // by a space. For "HTTP/1.1 101 Switching Protocols" this gives status 101 and reason "Switching
  // Protocols".
  auto [p, ec] = std::from_chars(code.data(), code.data() + 3, resp.status);
  if (ec != std::errc() || p != code.data() + 3 ||
      (status_line.size() > 12 && status_line[12] != ' ')) {
    return WsError::make(WsError::Kind::Protocol, "Invalid HTTP status code in handshake response");
  }
  resp.reason = status_line.size() > 13 ? std::string(status_line.substr(13)) : std::string();

  // Each remaining line splits at its first colon, and its value is trimmed. A line with no colon,
  // or with an empty name, fails the whole reply.
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return WsError::make(WsError::Kind::Protocol, "Invalid header line in handshake response");
    }
    resp.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trim(line.substr(colon + 1))));
  }
  return R(std::optional<UpgradeResponse>(std::move(resp)));
}

WsStatus check_upgrade_response(const UpgradeResponse& response, std::string_view key) {
  // Any status other than 101 becomes an Http error carrying the code and the reason text.
  if (response.status != 101) {
    std::string text = "HTTP error: " + std::to_string(response.status);
    if (!response.reason.empty()) text += " " + response.reason;
    return WsError::make(WsError::Kind::Http, std::move(text));
  }
  const auto upgrade = find_header(response.headers, "Upgrade");
  // The Upgrade value must be exactly "websocket", in any case.
  if (!upgrade || !iequals(*upgrade, "websocket")) {
    return WsError::make(WsError::Kind::Protocol, "No \"Upgrade: websocket\" in server reply");
  }
  const auto connection = find_header(response.headers, "Connection");
  bool has_upgrade_token = false;
  if (connection) {
    std::string_view rest = *connection;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Connection is a comma list, and one "upgrade" token anywhere in it is enough. For example,
      // "keep-alive, Upgrade" passes.
      if (iequals(trim(rest.substr(0, comma)), "upgrade")) has_upgrade_token = true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (!has_upgrade_token) {
    return WsError::make(WsError::Kind::Protocol, "No \"Connection: upgrade\" in server reply");
  }
  const auto accept = find_header(response.headers, "Sec-WebSocket-Accept");
  // Accept is compared exactly, case included, with the value recomputed from the key that was
  // sent.
  if (!accept || *accept != websocket_accept_for(key)) {
    return WsError::make(WsError::Kind::Protocol,
                         "Key mismatch in \"Sec-WebSocket-Accept\" header");
  }
  return {};
}

}  // namespace lodestar::net
