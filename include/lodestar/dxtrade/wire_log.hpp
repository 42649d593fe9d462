// The wire log: one "[wire/...]" line per HTTP exchange (and, through the
// shared renderers, per WebSocket frame).
//
// Secrets never reach these lines. Masking happens in one place, the
// renderers: render_headers masks the values of Cookie, Set-Cookie (names and
// attributes stay visible) and X-CSRF-Token; render_payload masks the value of
// every JSON member named "password" or holding "csrf" in its name, the
// content of the login page's csrf meta tag, and every known secret the
// caller passes (the session's CSRF token) wherever it appears. The bytes
// sent on the wire are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lodestar/dxtrade/header_list.hpp"

namespace lodestar::dxtrade {

inline constexpr std::size_t kPayloadLogCut = 16384;
inline constexpr std::string_view kSecretMask = "***";

// Values to mask wherever they appear in a logged body (empty ones are skipped).
using KnownSecrets = std::span<const std::string>;

// The masked form of one header value ("A=***; B=***" for Cookie).
std::string mask_header_value(std::string_view name, std::string_view value);
// "A=***; B=***": every pair of a Cookie header string keeps only its name.
std::string mask_cookie_values(std::string_view cookie_header);
// Body text with its secrets replaced by kSecretMask.
std::string mask_body_text(std::string_view text, KnownSecrets secrets = {});

// text="..." / text(truncated 16384/N)="..." for UTF-8, hex=... /
// hex(truncated 16384/N)=... otherwise. Text is masked first; the cut never
// splits a UTF-8 character.
std::string render_payload(std::string_view bytes, KnownSecrets secrets = {});
// name="value" pairs (values masked, quoted and escaped) joined with ", ".
std::string render_headers(const HeaderList& headers);

// "[wire/http-tx] method={} url={} headers=[{}] {payload or <no-body>}".
std::string http_tx_line(std::string_view method, std::string_view url, const HeaderList& headers,
                         std::optional<std::string_view> body, KnownSecrets secrets = {});
// "[wire/http-rx] status={} headers=[{}] {payload}".
std::string http_rx_line(std::uint16_t status, const HeaderList& headers, std::string_view body,
                         KnownSecrets secrets = {});

// Write the lines above through log_always.
void log_http_tx(std::string_view method, std::string_view url, const HeaderList& headers,
                 std::optional<std::string_view> body, KnownSecrets secrets = {});
void log_http_rx(std::uint16_t status, const HeaderList& headers, std::string_view body,
                 KnownSecrets secrets = {});

}  // namespace lodestar::dxtrade
