// An ordered list of HTTP headers as (name, value) pairs: requests go on the
// wire in list order, responses keep the order and repeats of the server.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lodestar::dxtrade {

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

}  // namespace lodestar::dxtrade
