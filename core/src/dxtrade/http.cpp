/*
 * Builds the browser-like headers for authenticated REST calls and runs them through one logged
 * path. http_send_logged reads the cookie header from the SharedCookieJar, sends the request,
 * passes the answer to http_consume_logged, and merges Set-Cookie headers back into the same jar.
 * The CSRF token is masked in both the request and the answer logs.
 */
#include "lodestar/dxtrade/http.hpp"

#include <algorithm>
#include <cctype>

#include "lodestar/base/utf8.hpp"

namespace lodestar::dxtrade {

// Adds the CSRF token and the tracking id to the same-origin XHR header set used for login and
// switching.
HeaderList rest_headers(std::string_view base_url, std::string_view csrf_token,
                        std::string_view tracking_id, std::string_view cookie_header) {
  return {
      {"Content-Type", browser::kContentType},
      {"Accept", browser::kAccept},
      {"Accept-Language", browser::kAcceptLanguage},
      {"Accept-Encoding", browser::kAcceptEncoding},
      {"X-Requested-With", browser::kRequestedWith},
      {"X-CSRF-Token", std::string(csrf_token)},
      {"X-Atmosphere-tracking-id", std::string(tracking_id)},
      {"Sec-CH-UA", browser::kSecChUa},
      {"Sec-CH-UA-Mobile", browser::kSecChUaMobile},
      {"Sec-CH-UA-Platform", browser::kSecChUaPlatform},
      {"Sec-Fetch-Dest", browser::kSecFetchDestEmpty},
      {"Sec-Fetch-Mode", browser::kSecFetchModeCors},
      {"Sec-Fetch-Site", browser::kSecFetchSiteSameOrigin},
      {"Origin", browser::origin(base_url)},
      {"Referer", browser::referer(base_url)},
      {"Cookie", std::string(cookie_header)},
  };
}

LoggedResponse http_consume_logged(HttpResponse response, KnownSecrets secrets) {
  LoggedResponse logged;
  logged.status = response.status;
  logged.headers = std::move(response.headers);
  // Header names are lowercased before logging and before being returned to callers.
  for (auto& [name, value] : logged.headers) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // A body flagged as failed stays empty.
  if (!response.body_failed) logged.body = base::utf8_lossy(response.body);
  log_http_rx(logged.status, logged.headers, logged.body, secrets);
  return logged;
}

Result<SendResult> http_send_logged(const RestSession& session, std::string_view method,
                                    std::string_view url, std::string_view body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers = rest_headers(session.base_url, session.csrf_token, session.tracking_id,
                                 session.cookies.header_string());
  // KnownSecrets needs a std::string, so the token is copied into one that lives through both log
  // calls.
  const std::string csrf(session.csrf_token);
  const KnownSecrets secrets(&csrf, 1);
  log_http_tx(method, url, request.headers,
              body.empty() ? std::nullopt : std::optional<std::string_view>(body), secrets);
  // GET and DELETE carry no body; every other method sends it, empty or not.
  if (method != "GET" && method != "DELETE") request.body = std::string(body);

  // The status is not checked here; error statuses are returned in SendResult for the caller to
  // judge, with cookies still merged.
  auto response = session.client.send(request);
  if (!response) return std::move(response).error();
  LoggedResponse logged = http_consume_logged(std::move(response).value(), secrets);
  session.cookies.merge_set_cookies(logged.headers);
  return SendResult{logged.status, std::move(logged.body)};
}

}  // namespace lodestar::dxtrade
