// Building request URLs from outside values. Every value that comes from the
// user, the configuration or the platform goes through here, so no input can
// add a query parameter or change the path.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace lodestar::dxtrade {

// Percent-encodes everything except RFC 3986 unreserved characters
// (ALPHA / DIGIT / "-" / "." / "_" / "~"), as upper-case %XX.
std::string encode_query_component(std::string_view value);

using QueryParam = std::pair<std::string_view, std::string_view>;

// "{base}{path}" followed by "?k=v&k=v" when there are parameters; names and
// values are both encoded. `path` is a constant of the adapter ("/api/...").
std::string build_url(std::string_view base_url, std::string_view path,
                      std::initializer_list<QueryParam> query = {});

// The configured base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view configured);

}  // namespace lodestar::dxtrade
