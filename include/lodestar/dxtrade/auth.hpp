// The session's three requests: the login page (cookies and CSRF token), the
// credentials post, and the account switch.
#pragma once

#include <string>
#include <string_view>

#include "lodestar/core/error.hpp"
#include "lodestar/dxtrade/cookie_jar.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/http_client.hpp"

namespace lodestar::dxtrade {

// The content of the first <meta name="csrf" content="..."> ("" if none).
std::string extract_csrf_token(std::string_view page);

// GET the base URL; merges its cookies and returns the CSRF token (may be "").
Result<std::string> preflight(HttpClient& client, std::string_view base_url, CookieJar& jar);

// POST the credentials; LoginFailed unless loginInfoTO.successful is true.
Status login(HttpClient& client, std::string_view base_url, std::string_view username,
             std::string_view password, CookieJar& jar);

// POST the account switch, logged, its Set-Cookie headers merged into the
// jar; every status is an answer, only a transport failure is an error.
// Callers sharing the jar hold its lock throughout.
Result<LoggedResponse> send_account_switch(HttpClient& client, std::string_view base_url,
                                           std::string_view csrf_token,
                                           std::string_view account_id, CookieJar& jar);

// The switch while connecting: a refusal by status prints
// "[auth] switch_account got ..." and still succeeds; only a transport
// failure is an error.
Status switch_account(HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                      std::string_view account_id, CookieJar& jar);

}  // namespace lodestar::dxtrade
