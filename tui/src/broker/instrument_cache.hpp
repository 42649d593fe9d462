// The instruments looked up this run, one look-up per symbol for every user:
// the `/` add-symbol check, the increments the hotkeys round to, the look-up
// made when the focus moves. UI thread only; the look-ups themselves run on
// the worker, started by whoever begin() lets through.
#pragma once

#include <map>
#include <set>
#include <string>

#include "lodestar/core/error.hpp"
#include "lodestar/core/types.hpp"

namespace lodestar::tui {

class InstrumentCache {
 public:
  // The symbol's instrument once a look-up found it; null otherwise.
  const Instrument* find(const std::string& symbol) const;
  // A look-up of the symbol is under way.
  bool pending(const std::string& symbol) const { return pending_.count(symbol) != 0; }
  // True when the caller should start a look-up now (the symbol is neither
  // known nor being looked up); it then counts as under way.
  bool begin(const std::string& symbol);
  // The look-up's answer. A failure is not kept: the next user asks again.
  void finish(const std::string& symbol, const Result<Instrument>& result);

 private:
  std::map<std::string, Instrument> known_;
  std::set<std::string> pending_;
};

}  // namespace lodestar::tui
