// The command line: the grammar and the validated command record it yields.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "lodestar/base/version.hpp"

namespace lodestar::cli {

inline constexpr const char* kProgramName = "lodestar-cli";
inline constexpr const char* kVersion = base::kVersion;

struct StatusCommand {
  bool operator==(const StatusCommand&) const = default;
};
struct PositionsCommand {
  bool operator==(const PositionsCommand&) const = default;
};
struct OrdersCommand {
  bool operator==(const OrdersCommand&) const = default;
};
struct AccountsCommand {
  bool operator==(const AccountsCommand&) const = default;
};
struct ProbeHistoryCommand {
  bool operator==(const ProbeHistoryCommand&) const = default;
};

struct OrderHistoryCommand {
  std::optional<std::string> account;
  std::optional<std::string> from;  // YYYY-MM-DD, checked by the command itself
  std::optional<std::string> to;
  std::string output = "table";  // table, csv or json, checked by the command itself
  bool operator==(const OrderHistoryCommand&) const = default;
};

struct LookupCommand {
  std::vector<std::string> symbols;  // at least one
  bool operator==(const LookupCommand&) const = default;
};

struct LocateDestinations {
  bool operator==(const LocateDestinations&) const = default;
};
struct LocateList {
  bool operator==(const LocateList&) const = default;
};
struct LocateRequest {
  std::string symbol;
  std::int64_t quantity = 0;  // zero and negatives pass the grammar; the command rejects them
  std::optional<std::string> destination;
  bool operator==(const LocateRequest&) const = default;
};
struct LocateAccept {
  std::string locate_id;
  bool operator==(const LocateAccept&) const = default;
};
struct LocateDecline {
  std::string locate_id;
  bool operator==(const LocateDecline&) const = default;
};

struct LocateCommand {
  std::variant<LocateDestinations, LocateList, LocateRequest, LocateAccept, LocateDecline> action;
  bool operator==(const LocateCommand&) const = default;
};

using Subcommand =
    std::variant<StatusCommand, PositionsCommand, OrdersCommand, AccountsCommand,
                 ProbeHistoryCommand, OrderHistoryCommand, LookupCommand, LocateCommand>;

struct Command {
  std::optional<std::string> config;  // --config
  std::optional<std::string> broker;  // --broker, compared by the caller
  Subcommand subcommand;
  bool operator==(const Command&) const = default;
};

// Either a command to run, or the exit code of a run that ends here (0 after
// help or version, 2 after a usage error), its text already written.
struct ParseOutcome {
  std::optional<Command> command;
  int exit_code = 0;
};

// Help and version go to `out`; usage errors (and the help shown for a run
// without arguments or `locate` alone) go to `err`.
ParseOutcome parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace lodestar::cli
