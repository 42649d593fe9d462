/*
 * Percent-encodes query components and assembles request URLs from a base, a path and query pairs.
 */
#include "lodestar/dxtrade/url.hpp"

namespace lodestar::dxtrade {

namespace {
// The unreserved set of RFC 3986; only these bytes pass through unencoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
}  // namespace

// Every other byte becomes %XX with uppercase hex, multi-byte UTF-8 one byte at a time: "a b"
// gives "a%20b", and C3 A9 gives "%C3%A9".
std::string encode_query_component(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// base_url and path are appended as given; only query names and values are encoded. An empty query
// adds no '?'.
std::string build_url(std::string_view base_url, std::string_view path,
                      std::initializer_list<QueryParam> query) {
  std::string url;
  url.reserve(base_url.size() + path.size() + 16 * query.size());
  url.append(base_url).append(path);
  char separator = '?';
  for (const auto& [name, value] : query) {
    url.push_back(separator);
    url += encode_query_component(name);
    url.push_back('=');
    url += encode_query_component(value);
    separator = '&';
  }
  return url;
}

std::string trim_base_url(std::string_view configured) {
  while (!configured.empty() && configured.back() == '/') configured.remove_suffix(1);
  return std::string(configured);
}

}  // namespace lodestar::dxtrade
