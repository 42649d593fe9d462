// Reading the platform's instrument catalogue and building the market-data
// subscription bodies. The request operations themselves are DxTradeHandle's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lodestar/core/error.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar::dxtrade {

// The suggest answer {"root": {"suggests": [...]}}; a missing root or list is
// an empty result. The error text is the reason only (callers add context).
Result<std::vector<SymbolSuggest>> decode_suggest_answer(std::string_view body);

// One instrument in its JSON form.
Result<Instrument> decode_instrument_answer(std::string_view body);

// Compact bodies with sorted keys.
std::string instrument_symbols_body(const std::vector<std::string>& symbols);
std::string symbols_change_body(const std::vector<std::string>& add,
                                const std::vector<std::string>& remove);
// Two entries per symbol, model "ORDER" first, then "COMPOSITE_REGIONAL".
std::string depth_change_body(const std::vector<std::string>& add,
                              const std::vector<std::string>& remove);

}  // namespace lodestar::dxtrade
