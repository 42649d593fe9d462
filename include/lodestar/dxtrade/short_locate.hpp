// Pieces of the short-locate requests that are worth checking on their own:
// reading the service's error answers and the cookie-name diagnostic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lodestar/dxtrade/cookie_jar.hpp"

namespace lodestar::dxtrade {

// "REJECTED: {action} rejected by broker ({reason})" when the body is JSON
// with a non-empty string "message" (preferred) or "error"; otherwise none.
std::optional<std::string> parse_sls_error(std::string_view body, std::string_view action);

// The cookie names of a jar's header string, in header order.
std::string cookie_keys_text(const CookieJar& jar);

// Writes "[sls] Cookie keys: [\"A\", \"B\"] (len={})" to the diagnostic log.
void log_cookie_keys(const CookieJar& jar);

}  // namespace lodestar::dxtrade
