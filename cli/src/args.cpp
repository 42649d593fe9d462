// The grammar table (CLI11 lives only in this file) and its mapping onto the
// command record.
#include "args.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <string_view>

namespace lodestar::cli {
namespace {

// CLI11's own integer conversion reads "010" as octal, accepts "+5" and
// saturates on overflow; quantities are plain base-10 signed 64-bit numbers.
std::int64_t parse_quantity(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus but no plus sign or whitespace. Out-of-range input sets ec
  // instead of saturating, so "9223372036854775808" fails.
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // ptr != end rejects trailing text: for "12x", from_chars stops at 'x'. ConversionError is a
  // CLI11 ParseError, so the failure reaches parse_args' handler and exits 2.
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw CLI::ConversionError("QUANTITY", std::vector<std::string>{text});
  }
  return value;
}

bool looks_negative_number(std::string_view arg) {
  // Only a minus followed by a digit counts. "-5" matches, but "-x", "-" and "-.5" are left for
  // CLI11 to treat as options or values.
  return arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// CLI11 takes "-5" for a positional; a value beginning with "-" must be an
// option unless it follows "--".
void reject_negative_numbers_before_double_dash(int argc, const char* const* argv) {
  // Scanning starts at 1 to skip the program name. For example, `locate request AAPL -5` throws
  // here with "-5", while `locate request AAPL -- -5` stops at "--" and reaches CLI11.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return;
    if (looks_negative_number(arg)) throw CLI::ExtrasError(std::vector<std::string>{argv[i]});
  }
}

// The deepest selected subcommand and the name path leading to it.
std::pair<const CLI::App*, std::string> selected_path(const CLI::App& root) {
  // CLI11 lists only the subcommands that were parsed, so this follows the chosen path level by
  // level. `locate request` yields that subcommand and the name "lodestar-cli locate request".
  const CLI::App* app = &root;
  std::string name = root.get_name();
  for (;;) {
    auto chosen = app->get_subcommands();
    if (chosen.empty()) return {app, name};
    app = chosen.front();
    name += " " + app->get_name();
  }
}

// CLI11 calls this from app.exit on errors. The text is the error, a blank line, the usage of the
// deepest subcommand selected before the failure, then a hint about --help.
std::string failure_with_usage(const CLI::App* app, const CLI::Error& e) {
  std::string text = e.what();
  text += "\n";
  // The app handed in is the root; show the usage of the subcommand in use.
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  auto [deepest, name] = selected_path(*root);
  // Only a CLI::Formatter has make_usage; any other formatter type gets the message without the
  // usage line.
  if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(deepest->get_formatter())) {
    text += "\n" + formatter->make_usage(deepest, name) + "\n";
  }
  text += "Run with --help for more information.\n";
  return text;
}

// Holds the CLI11 app together with the variables its options write into. Options keep references
// to these members and the quantity callback captures this, so a Grammar has to stay where it was
// built. The App and Option pointers are owned by app.
struct Grammar {
  CLI::App app{"Lodestar Trader CLI", kProgramName};

  std::string config;
  std::string broker;
  OrderHistoryCommand history;
  LookupCommand lookup;
  LocateRequest request;
  std::string request_destination;
  std::string accept_id;
  std::string decline_id;

  CLI::App* status = nullptr;
  CLI::App* positions = nullptr;
  CLI::App* orders = nullptr;
  CLI::App* accounts = nullptr;
  CLI::App* probe_history = nullptr;
  CLI::App* order_history = nullptr;
  CLI::App* lookup_app = nullptr;
  CLI::App* locate = nullptr;
  CLI::App* destinations = nullptr;
  CLI::App* list = nullptr;
  CLI::App* request_app = nullptr;
  CLI::App* accept = nullptr;
  CLI::App* decline = nullptr;

  CLI::Option* config_opt = nullptr;
  CLI::Option* broker_opt = nullptr;
  CLI::Option* account_opt = nullptr;
  CLI::Option* from_opt = nullptr;
  CLI::Option* to_opt = nullptr;
  CLI::Option* destination_opt = nullptr;

  Grammar() {
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion);
    // Exactly one top-level subcommand. A missing one raises RequiredError, which
    // rethrow_missing_subcommand sorts out.
    app.require_subcommand(1);
    app.failure_message(failure_with_usage);

    config_opt = app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
    broker_opt = app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
                     ->type_name("BROKER");

    status = app.add_subcommand("status", "Connect and show account status");
    positions = app.add_subcommand("positions", "Connect and show open positions");
    orders = app.add_subcommand("orders", "Connect and show pending orders");
    accounts = app.add_subcommand("accounts", "Show accounts");
    probe_history = app.add_subcommand(
        "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

    order_history = app.add_subcommand("order-history", "Dump order history for a date range");
    // The optionals are engaged only so that add_option can bind to their strings. They are
    // therefore always engaged after parsing, and whether the user gave the option is read from
    // the Option's count instead.
    history.account.emplace();
    history.from.emplace();
    history.to.emplace();
    account_opt = order_history
                      ->add_option("-a,--account", *history.account,
                                   "Account ID (if omitted, uses the default from config)")
                      ->type_name("ACCOUNT");
    from_opt =
        order_history
            ->add_option("-f,--from", *history.from, "Start date (YYYY-MM-DD). Defaults to today")
            ->type_name("FROM");
    to_opt = order_history
                 ->add_option("-t,--to", *history.to, "End date (YYYY-MM-DD). Defaults to today")
                 ->type_name("TO");
    order_history
        ->add_option("-o,--output", history.output, "Output format: table (default), csv, json")
        ->type_name("OUTPUT")
        ->capture_default_str();

    lookup_app = app.add_subcommand(
        "lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
    lookup_app->add_option("SYMBOLS", lookup.symbols, "Symbol(s) to look up")->required();

    // No require_subcommand here: CLI11 would then print an error instead of
    // the help of `locate`.
    locate = app.add_subcommand("locate", "Short locate operations");
    destinations =
        locate->add_subcommand("destinations", "Show available short locate destinations");
    list = locate->add_subcommand("list", "Show current short locate requests");
    request_app = locate->add_subcommand("request", "Request a short locate quote");
    request_app->add_option("SYMBOL", request.symbol, "Symbol to locate")->required();
    // The callback does the conversion with parse_quantity, bypassing CLI11's own integer parsing.
    // A ConversionError thrown there surfaces as a parse error.
    request_app
        ->add_option_function<std::string>(
            "QUANTITY", [this](const std::string& v) { request.quantity = parse_quantity(v); },
            "Quantity of shares")
        ->required()
        ->type_name("INT");
    destination_opt =
        request_app
            ->add_option(
                "-d,--destination", request_destination,
                "Destination (use 'locate destinations' to see options). If omitted, uses first "
                "available")
            ->type_name("DESTINATION");
    accept = locate->add_subcommand("accept", "Accept a quoted short locate");
    accept->add_option("LOCATE_ID", accept_id, "Locate request ID")->required();
    decline = locate->add_subcommand("decline", "Decline a quoted short locate");
    decline->add_option("LOCATE_ID", decline_id, "Locate request ID")->required();
  }

  std::optional<std::string> value_of(CLI::Option* opt, const std::string& value) const {
    // The count decides presence, so `-a ""` yields an engaged empty string, while an omitted
    // option yields nullopt even though the bound string exists.
    if (opt->count() == 0) return std::nullopt;
    return value;
  }

  LocateCommand locate_command() const {
    // The first parsed action in this order wins.
    if (destinations->parsed()) return {LocateDestinations{}};
    if (list->parsed()) return {LocateList{}};
    if (request_app->parsed()) {
      LocateRequest r = request;
      r.destination = value_of(destination_opt, request_destination);
      return {r};
    }
    if (accept->parsed()) return {LocateAccept{accept_id}};
    if (decline->parsed()) return {LocateDecline{decline_id}};
    // parse_args returns earlier for `locate` with no action, so this is reached only if command()
    // is called in some other way.
    throw CLI::ParseError("a subcommand is required but one was not provided", 2);
  }

  Subcommand subcommand() const {
    if (status->parsed()) return StatusCommand{};
    if (positions->parsed()) return PositionsCommand{};
    if (orders->parsed()) return OrdersCommand{};
    if (accounts->parsed()) return AccountsCommand{};
    if (probe_history->parsed()) return ProbeHistoryCommand{};
    if (order_history->parsed()) {
      OrderHistoryCommand h;
      // A fresh record is built so that unset options become nullopt; output keeps its "table"
      // default when -o is absent.
      h.account = value_of(account_opt, *history.account);
      h.from = value_of(from_opt, *history.from);
      h.to = value_of(to_opt, *history.to);
      h.output = history.output;
      return h;
    }
    if (lookup_app->parsed()) {
      // This keeps LookupCommand's invariant of at least one symbol, reported with usage code 2.
      if (lookup.symbols.empty()) {
        throw CLI::ParseError("the following required argument was not provided: symbols", 2);
      }
      return lookup;
    }
    if (locate->parsed()) return locate_command();
    throw CLI::ParseError("a subcommand is required but one was not provided", 2);
  }

  Command command() const {
    return Command{value_of(config_opt, config), value_of(broker_opt, broker), subcommand()};
  }

  // CLI11 reports an unknown subcommand as a missing one; tell them apart.
  [[noreturn]] void rethrow_missing_subcommand(const CLI::RequiredError& e) const {
    // When a subcommand was selected, the error came from something else, such as a missing
    // SYMBOL, and is rethrown unchanged.
    if (!app.get_subcommands().empty()) throw e;
    // With no subcommand matched, an unknown word such as "stauts" stays among the remaining
    // arguments and is named in the message.
    for (const std::string& extra : app.remaining()) {
      if (extra != "--") {
        throw CLI::ParseError("the subcommand '" + extra + "' wasn't recognized", 2);
      }
    }
    throw CLI::ParseError("a subcommand is required but one was not provided", 2);
  }
};

int usage_exit_code(int cli11_code) {
  // app.exit returns 0 for help and version. Every other CLI11 code collapses to 2.
  return cli11_code == 0 ? 0 : 2;
}

}  // namespace

ParseOutcome parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Grammar g;
  // A bare invocation gets the full help on err and exit 2, instead of CLI11's missing-subcommand
  // message.
  if (argc <= 1) {
    err << g.app.help();
    return {std::nullopt, 2};
  }
  try {
    // The inner handler only rewrites RequiredError. Whatever it throws, like the ExtrasError from
    // the negative-number check, lands in the outer ParseError handler.
    try {
      reject_negative_numbers_before_double_dash(argc, argv);
      g.app.parse(argc, argv);
    } catch (const CLI::RequiredError& e) {
      g.rethrow_missing_subcommand(e);
    }
    // `locate` has no required subcommand, so it alone parses without error and must be caught
    // here, exiting 2.
    if (g.locate->parsed() && g.locate->get_subcommands().empty()) {
      err << g.app.help();  // the help of `locate`: help() follows the selected subcommand
      return {std::nullopt, 2};
    }
    return {g.command(), 0};
  } catch (const CLI::ParseError& e) {
    // app.exit writes help or version to out and errors, formatted by failure_with_usage, to err.
    return {std::nullopt, usage_exit_code(g.app.exit(e, out, err))};
  }
}

}  // namespace lodestar::cli
