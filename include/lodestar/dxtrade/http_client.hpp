// The connection's HTTP client (libcurl): browser User-Agent, HTTP/1.1, a
// per-request time limit, redirects, content decoding, a body cap and curl's
// own cookie store.
//
// Sharing: one HttpClient serves a whole connection and may be used from any
// number of threads at once. Each request runs on its own easy handle taken
// from a small pool (so concurrent requests do not wait on each other and
// finished handles keep their connections alive for reuse); the handles share
// curl's cookie store, DNS cache and TLS sessions through a curl share whose
// lock callbacks use one mutex per shared data kind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lodestar/core/error.hpp"
#include "lodestar/dxtrade/header_list.hpp"

namespace lodestar::dxtrade {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
inline constexpr std::size_t kMaxBodyBytes = 10485760;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request, redirects included
  long max_redirects = 5;
  std::size_t max_body_bytes = kMaxBodyBytes;  // decoded bytes
  // Trust anchors. Unset means the OpenSSL convention: SSL_CERT_FILE and
  // SSL_CERT_DIR from the environment, else the system roots.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};

struct HttpRequest {
  // "GET", "POST", "PUT" or "DELETE" (exact case); any other text is a GET.
  std::string method;
  std::string url;
  HeaderList headers;  // sent in this order; an empty value is sent as empty
  // Sent for every method but GET and DELETE (an absent body is sent empty).
  std::string body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // the final response's headers, names as received
  std::string body;    // decoded bytes
  // The body could not be read (cut off, over the cap, undecodable): body is
  // then empty and the status and headers still hold.
  bool body_failed = false;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Transport failures (connect, TLS, time-out, too many redirects) are
  // HttpError with curl's text; every status, 4xx and 5xx included, is a
  // response.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lodestar::dxtrade
