// lookup: what the broker knows about each symbol, borrow status included.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "lodestar/core/broker.hpp"

namespace lodestar::cli {

// "Borrow:      ETB (Easy to Borrow)\n" and its siblings, from the first of
// EASY_TO_BORROW, easyToBorrow, easy_to_borrow among the additional fields.
std::string borrow_line(const Instrument& instrument);

// A failure for one symbol is reported and the next one is looked up; the
// exit code is always 0.
int run_lookup(BrokerHandle& handle, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err);

}  // namespace lodestar::cli
