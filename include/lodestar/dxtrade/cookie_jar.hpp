// The adapter's own session cookies: name -> value, merged from Set-Cookie
// headers with no notion of domain, path or expiry.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include "lodestar/dxtrade/header_list.hpp"

namespace lodestar::dxtrade {

class CookieJar {
 public:
  CookieJar() = default;

  // "name=value" pairs joined with "; " in the map's order; "" when empty.
  std::string to_header_string() const;
  // Stores the first "name=value" of one Set-Cookie value (trimmed); a value
  // without "=" is ignored. Attributes, expiry included, are ignored.
  void merge_set_cookie_header(std::string_view set_cookie_value);

  const std::unordered_map<std::string, std::string>& entries() const { return cookies_; }
  bool empty() const { return cookies_.empty(); }

 private:
  std::unordered_map<std::string, std::string> cookies_;
};

// Merges every header named "set-cookie" (any ASCII case), in list order.
void merge_set_cookies(CookieJar& jar, const HeaderList& headers);

// The jar shared by the handle and the stream thread. Every access locks;
// the short methods hold the lock only for their own step, while with_lock
// lets the account switch hold it across its whole exchange.
class SharedCookieJar {
 public:
  explicit SharedCookieJar(CookieJar jar = {}) : jar_(std::move(jar)) {}

  std::string header_string() const;
  void merge_set_cookies(const HeaderList& headers);
  CookieJar snapshot() const;

  template <class F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::forward<F>(f)(jar_);
  }

 private:
  mutable std::mutex mutex_;
  CookieJar jar_;
};

}  // namespace lodestar::dxtrade
