/*
 * A per-run map of instruments from successful look-ups, plus the set of symbols whose look-up is
 * still under way.
 */
#include "broker/instrument_cache.hpp"

namespace lodestar::tui {

const Instrument* InstrumentCache::find(const std::string& symbol) const {
  auto it = known_.find(symbol);
  return it == known_.end() ? nullptr : &it->second;
}

bool InstrumentCache::begin(const std::string& symbol) {
  // insert() fails for an already pending symbol, so only the first caller gets true.
  if (symbol.empty() || known_.count(symbol) != 0) return false;
  return pending_.insert(symbol).second;
}

void InstrumentCache::finish(const std::string& symbol, const Result<Instrument>& result) {
  pending_.erase(symbol);
  // The symbol leaves pending either way, so a failed one can begin() again.
  if (result) known_[symbol] = result.value();
}

}  // namespace lodestar::tui
