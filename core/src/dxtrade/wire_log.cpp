/*
 * Renders HTTP requests and responses as single log lines, passing header values through
 * mask_header_value and bodies through mask_body_text before anything is written. render_payload
 * chooses hex for bytes that are not valid UTF-8. Otherwise it gives masked, escaped and quoted
 * text, and either form is cut at kPayloadLogCut.
 */
#include "lodestar/dxtrade/wire_log.hpp"

#include "lodestar/base/utf8.hpp"
#include "lodestar/core/debug.hpp"

namespace lodestar::dxtrade {

namespace {

// Escaping keeps a multi-line body on one log line.
std::string escape_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Two lowercase digits per byte.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

}  // namespace

std::string render_payload(std::string_view bytes, KnownSecrets secrets) {
  if (!base::is_valid_utf8(bytes)) {
    // The cut applies to input bytes, so hex output can be up to twice kPayloadLogCut characters.
    if (bytes.size() <= kPayloadLogCut) return "hex=" + hex(bytes);
    return "hex(truncated " + std::to_string(kPayloadLogCut) + "/" + std::to_string(bytes.size()) +
           ")=" + hex(bytes.substr(0, kPayloadLogCut));
  }
  // One copy of a large payload at a time: the masked text is escaped only
  // when it holds a line break.
  std::string text = mask_body_text(bytes, secrets);
  // Escaping can lengthen the text, and the length check below sees the escaped size.
  if (text.find_first_of("\r\n") != std::string::npos) text = escape_line_breaks(text);
  // The limit is measured after masking and escaping, so the reported total can differ from the
  // raw body size.
  if (text.size() <= kPayloadLogCut) return "text=" + debug_quoted(text);
  std::size_t cut = kPayloadLogCut;
  // Back up to the first byte of the character that byte `cut` belongs to.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "text(truncated " + std::to_string(kPayloadLogCut) + "/" + std::to_string(text.size()) +
         ")=" + debug_quoted(std::string_view(text).substr(0, cut));
}

// Each value is masked by its header name before it is quoted.
std::string render_headers(const HeaderList& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += ", ";
    out.append(name).append("=").append(debug_quoted(mask_header_value(name, value)));
  }
  return out;
}

// A nullopt body prints <no-body>, while an empty body goes through render_payload as empty text.
std::string http_tx_line(std::string_view method, std::string_view url, const HeaderList& headers,
                         std::optional<std::string_view> body, KnownSecrets secrets) {
  std::string line = "[wire/http-tx] method=";
  line.append(method).append(" url=").append(url);
  line.append(" headers=[").append(render_headers(headers)).append("] ");
  line.append(body ? render_payload(*body, secrets) : std::string("<no-body>"));
  return line;
}

std::string http_rx_line(std::uint16_t status, const HeaderList& headers, std::string_view body,
                         KnownSecrets secrets) {
  std::string line = "[wire/http-rx] status=" + std::to_string(status);
  line.append(" headers=[").append(render_headers(headers)).append("] ");
  line.append(render_payload(body, secrets));
  return line;
}

void log_http_tx(std::string_view method, std::string_view url, const HeaderList& headers,
                 std::optional<std::string_view> body, KnownSecrets secrets) {
  log_always(http_tx_line(method, url, headers, body, secrets));
}

void log_http_rx(std::uint16_t status, const HeaderList& headers, std::string_view body,
                 KnownSecrets secrets) {
  log_always(http_rx_line(status, headers, body, secrets));
}

}  // namespace lodestar::dxtrade
