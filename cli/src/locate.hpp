// The locate commands: short-locate destinations and requests known at
// login, asking for a quote (which arrives later on the stream), and
// accepting or declining a quoted locate.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "args.hpp"
#include "lodestar/core/broker.hpp"

namespace lodestar::cli {

std::string render_locate_destinations(const AppState& state);
std::string render_locate_list(const AppState& state);
// The "=== Short Locate Result ===" block of one answered request.
std::string render_locate_result(const ShortLocateRequest& request);

// Returns the exit code. `quote_wait` is how long a request waits for its
// quote (30 s; tests pass less).
int run_locate(BrokerSession session, const LocateCommand& command, std::ostream& out,
               std::ostream& err, std::chrono::milliseconds quote_wait = std::chrono::seconds(30));

}  // namespace lodestar::cli
