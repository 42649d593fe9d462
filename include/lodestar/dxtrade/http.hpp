// The browser header set, logged exchanges and the REST send of a connected
// session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lodestar/core/error.hpp"
#include "lodestar/dxtrade/cookie_jar.hpp"
#include "lodestar/dxtrade/header_list.hpp"
#include "lodestar/dxtrade/http_client.hpp"
#include "lodestar/dxtrade/wire_log.hpp"

namespace lodestar::dxtrade {

// Browser header values (User-Agent is kUserAgent, set on the client).
namespace browser {
inline constexpr const char* kContentType = "application/json; charset=UTF-8";
inline constexpr const char* kAccept = "*/*";
inline constexpr const char* kAcceptPage =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
    "*;q=0.8";
inline constexpr const char* kAcceptLanguage = "en-US,en;q=0.9";
inline constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";
inline constexpr const char* kRequestedWith = "XMLHttpRequest";
inline constexpr const char* kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr const char* kSecChUaMobile = "?0";
inline constexpr const char* kSecChUaPlatform = R"("Linux")";
inline constexpr const char* kSecFetchDestEmpty = "empty";
inline constexpr const char* kSecFetchModeCors = "cors";
inline constexpr const char* kSecFetchSiteSameOrigin = "same-origin";

// Origin is the trimmed base URL; Referer adds one "/".
inline std::string origin(std::string_view base_url) {
  return std::string(base_url);
}
inline std::string referer(std::string_view base_url) {
  return std::string(base_url) + "/";
}
}  // namespace browser

// The 16 headers of every REST call of a connected session, in wire order.
HeaderList rest_headers(std::string_view base_url, std::string_view csrf_token,
                        std::string_view tracking_id, std::string_view cookie_header);

// A response as the wire log saw it: names lower-cased, one pair per value.
struct LoggedResponse {
  HeaderList headers;
  std::uint16_t status = 0;
  std::string body;  // "" when the body could not be read
};

// Collects the response and writes its "[wire/http-rx]" line.
LoggedResponse http_consume_logged(HttpResponse response, KnownSecrets secrets = {});

// What a REST call needs of the connected session (the handle's fields).
struct RestSession {
  HttpClient& client;
  std::string_view base_url;
  std::string_view csrf_token;
  std::string_view tracking_id;
  SharedCookieJar& cookies;
};

struct SendResult {
  std::uint16_t status = 0;
  std::string body;
};

// Sends one REST request with the 16 headers, logs both directions and merges
// the answer's Set-Cookie headers into the session jar. Every status is a
// result; a transport failure is HttpError with the client's text (logged
// request, no response line, jar unchanged). The jar lock is taken twice,
// briefly, never across the exchange.
Result<SendResult> http_send_logged(const RestSession& session, std::string_view method,
                                    std::string_view url, std::string_view body);

}  // namespace lodestar::dxtrade
