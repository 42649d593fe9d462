/*
 * Holds cookies as name-to-value pairs, built into a Cookie request header and updated from
 * Set-Cookie answer headers. SharedCookieJar wraps one CookieJar behind a mutex so threads can
 * read, merge or copy it.
 */
#include "lodestar/dxtrade/cookie_jar.hpp"

namespace lodestar::dxtrade {

namespace {
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Case folding covers ASCII letters only.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

// Pairs are joined as "a=1; b=2", in the container's iteration order.
std::string CookieJar::to_header_string() const {
  std::string out;
  for (const auto& [name, value] : cookies_) {
    if (!out.empty()) out += "; ";
    out.append(name).append("=").append(value);
  }
  return out;
}

void CookieJar::merge_set_cookie_header(std::string_view set_cookie_value) {
  // Only name=value before the first ';' is kept. Attributes such as Path or Expires are ignored,
  // so a cookie is overwritten but never removed. For example, "sid= abc ; Path=/" stores sid=abc,
  // and text without '=' is ignored.
  const std::string_view pair = set_cookie_value.substr(0, set_cookie_value.find(';'));
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  cookies_.insert_or_assign(std::string(trim(pair.substr(0, eq))),
                            std::string(trim(pair.substr(eq + 1))));
}

void merge_set_cookies(CookieJar& jar, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (iequals(name, "set-cookie")) jar.merge_set_cookie_header(value);
  }
}

std::string SharedCookieJar::header_string() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return jar_.to_header_string();
}

void SharedCookieJar::merge_set_cookies(const HeaderList& headers) {
  std::lock_guard<std::mutex> guard(mutex_);
  dxtrade::merge_set_cookies(jar_, headers);
}

// Returns a copy taken under the lock, which stays consistent while other threads merge.
CookieJar SharedCookieJar::snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return jar_;
}

}  // namespace lodestar::dxtrade
