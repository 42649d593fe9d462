/*
 * Parses the lodestar-tui command line with CLI11 into TuiOptions. Help and version requests end
 * with CLI11's own exit code, every other parse error with 2; --config and --broker are set only
 * when given on the command line, and each --watch value is split at commas and checked symbol by
 * symbol before the options are returned.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include "lodestar/base/version.hpp"
#include "watch/watchlist.hpp"

namespace lodestar::tui {

namespace {

// "AAPL,MSFT" -> each symbol; an empty piece or a character that is not
// printable ASCII is a usage error naming it.
std::optional<std::string> split_watch(const std::vector<std::string>& values,
                                       std::vector<std::string>& out) {
  for (const std::string& value : values) {
    std::size_t start = 0;
    for (;;) {
      // With no further comma the piece runs to the end of the value, so "AAPL," yields "AAPL" and
      // then an empty piece.
      const std::size_t comma = value.find(',', start);
      const std::string piece =
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!valid_symbol(piece)) {
        std::string shown;
        // Bytes outside printable ASCII are written as \x and two hex digits (high nibble first),
        // so the message itself carries no control characters to the terminal.
        for (unsigned char c : piece) {
          if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
          } else {
            static const char* hex = "0123456789abcdef";
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 15];
          }
        }
        // An empty piece has nothing to show, so the message quotes the whole value it came from
        // instead.
        return piece.empty()
                   ? std::string("--watch: empty symbol in '") + value + "'"
                   : "--watch: '" + shown + "' is not a symbol (printable characters only)";
      }
      // Symbols from every -w value collect in one list, in command-line order.
      out.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

TuiParse parse_tui_options(int argc, const char* const* argv, std::ostream& out,
                           std::ostream& err) {
  CLI::App app{"Lodestar Trader terminal screen", kTuiProgramName};
  app.set_version_flag("-V,--version", std::string(kTuiProgramName) + " " + base::kVersion);
  TuiOptions options;
  std::string config, broker;
  std::vector<std::string> watch;
  auto* config_opt =
      app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
  auto* broker_opt = app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
                         ->type_name("BROKER");
  app.add_option("-w,--watch", watch, "Symbols to add to the watch list (SYM[,SYM...])")
      ->type_name("SYMBOLS")
      ->expected(1)  // one value per -w; repeat -w for more
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return TuiParse{std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::CallForAllHelp& e) {
    return TuiParse{std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::CallForVersion& e) {
    return TuiParse{std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the usage error to `err`; its own return code is ignored so every usage error
    // exits with 2.
    app.exit(e, out, err);
    return TuiParse{std::nullopt, 2};
  }
  // count() tells a given option from an absent one, so "-c ''" still sets config, to the empty
  // string.
  if (config_opt->count() > 0) options.config = config;
  if (broker_opt->count() > 0) options.broker = broker;
  if (auto problem = split_watch(watch, options.watch)) {
    err << *problem << "\n";
    return TuiParse{std::nullopt, 2};
  }
  return TuiParse{std::move(options), 0};
}

}  // namespace lodestar::tui
