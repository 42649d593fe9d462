#include "lodestar/dxtrade/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lodestar/dxtrade/error_cause.hpp"

namespace lodestar::dxtrade {

namespace {

constexpr std::size_t kIdleHandlesKept = 4;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct BodySink {
  std::string bytes;
  std::size_t cap = 0;
  bool over_cap = false;
  bool received = false;
};

// Past the cap the rest is swallowed, so the exchange still completes and the
// connection stays usable; the body then counts as unreadable.
extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  sink->received = true;
  if (sink->over_cap) return n;
  if (sink->bytes.size() + n > sink->cap) {
    sink->over_cap = true;
    std::string().swap(sink->bytes);
    return n;
  }
  sink->bytes.append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// curl's header syntax: "Name: value", or "Name;" for an empty value (a bare
// "Name:" would remove the header instead of sending it empty).
std::optional<Slist> header_lines(const HeaderList& headers) {
  Slist list;
  bool has_accept_encoding = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Accept-Encoding")) has_accept_encoding = true;
    if (!append(list, value.empty() ? name + ";" : name + ": " + value)) return std::nullopt;
  }
  // Decoding is on for every request; without this curl would announce its
  // own Accept-Encoding on requests whose header list has none.
  if (!has_accept_encoding && !append(list, "Accept-Encoding:")) return std::nullopt;
  // Large bodies would otherwise wait for "100 Continue".
  if (!append(list, "Expect:")) return std::nullopt;
  return list;
}

// Errors that happen while the body of an answered request is being read.
bool is_body_read_error(CURLcode rc, const BodySink& sink) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return sink.received;
    default:
      return false;
  }
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // A handle from the pool, or a new one (`fresh`).
  CURL* acquire(bool& fresh) {
    {
      std::lock_guard<std::mutex> guard(pool_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        fresh = false;
        return handle;
      }
    }
    fresh = true;
    return curl_easy_init();
  }

  void release(CURL* handle) {
    {
      std::lock_guard<std::mutex> guard(pool_mutex);
      if (idle.size() < kIdleHandlesKept) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  if (!options.ca_file) options.ca_file = env_path("SSL_CERT_FILE");
  if (!options.ca_dir) options.ca_dir = env_path("SSL_CERT_DIR");
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (impl_->share == nullptr) return Error::http("HTTP client could not be initialised");
  bool fresh = false;
  CURL* h = impl_->acquire(fresh);
  if (h == nullptr) return Error::http("HTTP client could not be initialised");
  struct Release {
    Impl* impl;
    CURL* handle;
    ~Release() { impl->release(handle); }
  } release{impl_.get(), h};

  auto lines = header_lines(request.headers);
  if (!lines) return Error::http("out of memory building request headers");

  const HttpClientOptions& opt = impl_->options;
  BodySink sink;
  sink.cap = opt.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};

  // Options that never change are set once per handle; a reused handle keeps
  // them and its live connections. (curl_easy_reset is avoided: in libcurl
  // 7.88 it leaks the cookie-engine setting.)
  if (fresh) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, opt.max_redirects);
    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");       // cookie engine on; store in the share
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // decode every encoding curl knows
    if (opt.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, opt.ca_file->c_str());
    if (opt.ca_dir) curl_easy_setopt(h, CURLOPT_CAPATH, opt.ca_dir->c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines->get());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // Method: clear what an earlier request on this handle may have set.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  const std::string& method = request.method;
  if (method == "POST" || method == "PUT") {
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  } else if (method == "DELETE") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The pooled handle must not keep pointers into this call's frame.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  HttpResponse response;
  if (rc != CURLE_OK) {
    if (status == 0 || !is_body_read_error(rc, sink)) {
      return Error::http(error_text[0] != '\0' ? std::string(error_text)
                                               : std::string(curl_easy_strerror(rc)))
          .with_cause(transfer_cause(rc));
    }
    response.body_failed = true;
  }
  response.status = static_cast<std::uint16_t>(status);
  if (sink.over_cap) response.body_failed = true;
  if (!response.body_failed) response.body = std::move(sink.bytes);

  struct curl_header* prev = nullptr;
  while (curl_header* hdr = curl_easy_nextheader(h, CURLH_HEADER, -1, prev)) {
    response.headers.emplace_back(hdr->name, hdr->value);
    prev = hdr;
  }
  return response;
}

}  // namespace lodestar::dxtrade
