/*
 * Signs in to the platform the way a browser tab does. preflight loads the start page with
 * page-load headers and takes a CSRF token from its markup. login posts JSON credentials, and
 * send_account_switch and switch_account post an account switch that carries that token. The
 * CookieJar passed by reference is the shared state: each step sends the jar's current cookies and
 * merges the answer's Set-Cookie headers back into it. That is why login and switching depend on
 * an earlier preflight. Answers are consumed through http_consume_logged, with the CSRF token
 * masked wherever it is known.
 */
#include "lodestar/dxtrade/auth.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lodestar/base/utf8.hpp"
#include "lodestar/dxtrade/http.hpp"
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {

// Any status of 400 or above is a failure; lower statuses, 3xx included, pass as success.
bool is_error_status(std::uint16_t status) {
  return status >= 400;
}

// A body flagged as unreadable becomes an empty string instead of partial bytes; otherwise bytes
// are converted with utf8_lossy for logs and error text.
std::string body_text(const HttpResponse& response) {
  return response.body_failed ? std::string() : base::utf8_lossy(response.body);
}

// The page load of a browser tab: no Cookie, Origin or Referer.
HeaderList page_headers() {
  return {
      {"Accept", browser::kAcceptPage},
      {"Accept-Language", browser::kAcceptLanguage},
      {"Accept-Encoding", browser::kAcceptEncoding},
      {"Sec-CH-UA", browser::kSecChUa},
      {"Sec-CH-UA-Mobile", browser::kSecChUaMobile},
      {"Sec-CH-UA-Platform", browser::kSecChUaPlatform},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

// The headers of a same-origin XHR from the page. Origin and Referer are derived from base_url.
// Unlike switch_headers, there is no X-CSRF-Token.
HeaderList login_headers(std::string_view base_url, std::string cookie_header) {
  return {
      {"Content-Type", browser::kContentType},
      {"Accept", browser::kAccept},
      {"Accept-Language", browser::kAcceptLanguage},
      {"Accept-Encoding", browser::kAcceptEncoding},
      {"X-Requested-With", browser::kRequestedWith},
      {"Sec-CH-UA", browser::kSecChUa},
      {"Sec-CH-UA-Mobile", browser::kSecChUaMobile},
      {"Sec-CH-UA-Platform", browser::kSecChUaPlatform},
      {"Sec-Fetch-Dest", browser::kSecFetchDestEmpty},
      {"Sec-Fetch-Mode", browser::kSecFetchModeCors},
      {"Sec-Fetch-Site", browser::kSecFetchSiteSameOrigin},
      {"Origin", browser::origin(base_url)},
      {"Referer", browser::referer(base_url)},
      {"Cookie", std::move(cookie_header)},
  };
}

HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token,
                          std::string cookie_header) {
  return {
      {"Content-Type", browser::kContentType},
      {"Accept", browser::kAccept},
      {"Accept-Language", browser::kAcceptLanguage},
      {"Accept-Encoding", browser::kAcceptEncoding},
      {"X-Requested-With", browser::kRequestedWith},
      {"X-CSRF-Token", std::string(csrf_token)},
      {"Sec-CH-UA", browser::kSecChUa},
      {"Sec-CH-UA-Mobile", browser::kSecChUaMobile},
      {"Sec-CH-UA-Platform", browser::kSecChUaPlatform},
      {"Sec-Fetch-Dest", browser::kSecFetchDestEmpty},
      {"Sec-Fetch-Mode", browser::kSecFetchModeCors},
      {"Sec-Fetch-Site", browser::kSecFetchSiteSameOrigin},
      {"Origin", browser::origin(base_url)},
      {"Referer", browser::referer(base_url)},
      {"Cookie", std::move(cookie_header)},
  };
}

}  // namespace

// Finds name="csrf", then the first content=" after it, and returns the text up to the next quote.
// For example, <meta name="csrf" content="abc"> yields "abc". Any missing piece returns an empty
// string, which callers cannot tell apart from an empty content value.
std::string extract_csrf_token(std::string_view page) {
  const auto name = page.find("name=\"csrf\"");
  if (name == std::string_view::npos) return {};
  constexpr std::string_view kContent = "content=\"";
  const auto content = page.find(kContent, name);
  if (content == std::string_view::npos) return {};
  const auto start = content + kContent.size();
  const auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

// An error status returns before the page's cookies are merged. The returned token may be empty if
// the page has no csrf meta tag.
Result<std::string> preflight(HttpClient& client, std::string_view base_url, CookieJar& jar) {
  HttpRequest request{"GET", std::string(base_url), page_headers(), {}};
  log_http_tx(request.method, request.url, request.headers, std::nullopt);
  auto sent = client.send(request);
  if (!sent) return std::move(sent).error();
  HttpResponse& response = sent.value();
  if (is_error_status(response.status)) {
    return Error::http_status(response.status, request.url, body_text(response));
  }
  // Taken before logging so the token is masked wherever the page repeats it.
  const std::string token = extract_csrf_token(body_text(response));
  // KnownSecrets points at the local token for the duration of the call, so the logged body and
  // headers mask it.
  const LoggedResponse logged = http_consume_logged(std::move(response), KnownSecrets(&token, 1));
  merge_set_cookies(jar, logged.headers);
  return token;
}

Status login(HttpClient& client, std::string_view base_url, std::string_view username,
             std::string_view password, CookieJar& jar) {
  // Keys are stored sorted in the JSON object, and the replace handler turns invalid UTF-8 in the
  // username or password into replacement characters instead of throwing.
  const nlohmann::json credentials = {{"password", password}, {"username", username}};
  HttpRequest request{"POST", std::string(base_url) + "/api/auth/login",
                      login_headers(base_url, jar.to_header_string()),
                      credentials.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  log_http_tx(request.method, request.url, request.headers, request.body);
  auto sent = client.send(request);
  if (!sent) return std::move(sent).error();
  HttpResponse& response = sent.value();
  if (is_error_status(response.status)) {
    return Error::http_status(response.status, request.url, body_text(response));
  }
  // Cookies are merged before the body is judged, so a rejected login still updates the jar.
  const LoggedResponse logged = http_consume_logged(std::move(response));
  merge_set_cookies(jar, logged.headers);

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(logged.body);
  } catch (const nlohmann::json::exception& e) {
    return Error::login_failed(std::string("Failed to parse login response: ") + e.what());
  }
  // Success needs exactly {"loginInfoTO": {"successful": true}}. For example, "successful": "true"
  // as a string fails. Any other shape falls through to the error, which includes the whole answer
  // pretty-printed with indent 2.
  if (answer.is_object()) {
    const auto info = answer.find("loginInfoTO");
    if (info != answer.end() && info->is_object()) {
      const auto ok = info->find("successful");
      if (ok != info->end() && ok->is_boolean() && ok->get<bool>()) return {};
    }
  }
  return Error::login_failed("Login failed: " +
                             answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The account id goes in the query string and the body is empty. The status is not checked: the
// logged answer is returned whatever it is, and its Set-Cookie headers are merged even when the
// switch is refused.
Result<LoggedResponse> send_account_switch(HttpClient& client, std::string_view base_url,
                                           std::string_view csrf_token, std::string_view account_id,
                                           CookieJar& jar) {
  HttpRequest request{"POST",
                      build_url(base_url, "/api/accounts/switch", {{"accountId", account_id}}),
                      switch_headers(base_url, csrf_token, jar.to_header_string()),
                      {}};
  log_http_tx(request.method, request.url, request.headers, std::nullopt);
  auto sent = client.send(request);
  if (!sent) return std::move(sent).error();
  // KnownSecrets takes a pointer to a std::string, so the string_view token is copied into a local
  // that outlives the logging call.
  const std::string token(csrf_token);
  const KnownSecrets secrets(&token, 1);
  LoggedResponse logged = http_consume_logged(std::move(sent).value(), secrets);
  merge_set_cookies(jar, logged.headers);
  return logged;
}

// Only transport failures are returned. A refused switch (status 400 or above) is written to
// stderr with the CSRF token masked, and the function still reports success.
Status switch_account(HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                      std::string_view account_id, CookieJar& jar) {
  auto answer = send_account_switch(client, base_url, csrf_token, account_id, jar);
  if (!answer) return std::move(answer).error();
  const LoggedResponse& logged = answer.value();
  const std::string token(csrf_token);
  const KnownSecrets secrets(&token, 1);
  if (is_error_status(logged.status)) {
    const std::string line = "[auth] switch_account got " + std::to_string(logged.status) +
                             " for account " + std::string(account_id) + ": " +
                             mask_body_text(logged.body, secrets) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

}  // namespace lodestar::dxtrade
