// lodestar-tui's command line: argument vectors -> exit code and options.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "options.hpp"

using lodestar::tui::parse_tui_options;

namespace {

// One command line: the arguments after the program name, the expected exit code, the symbols
// expected when the program runs, and a substring expected on the error stream.
struct Case {
  std::vector<const char*> args;
  int exit_code;
  std::vector<std::string> watch;
  const char* err_part;
};

// Exit code 0 means run, or --version or --help. Exit code 2 is a usage error. Repeated -w/--watch
// flags and comma lists are appended in order. Empty entries, spaces, control bytes (shown escaped
// as \x1b in the error) and non-ASCII bytes are rejected.
TEST(TuiAppOptions, ArgumentVectorsToExitCodesAndSymbols) {
  const Case cases[] = {
      {{}, 0, {}, ""},
      {{"-w", "AAPL"}, 0, {"AAPL"}, ""},
      {{"-w", "AAPL,MSFT", "--watch", "BRK.B"}, 0, {"AAPL", "MSFT", "BRK.B"}, ""},
      {{"-w", ""}, 2, {}, "empty symbol"},
      {{"-w", "AAPL,"}, 2, {}, "empty symbol in 'AAPL,'"},
      {{"-w", "AA PL"}, 2, {}, "'AA PL' is not a symbol"},
      {{"-w", "AA\x1bPL"}, 2, {}, "'AA\\x1bPL' is not a symbol"},
      {{"-w", "\xc3\x84PPL"}, 2, {}, "not a symbol"},
      {{"-w"}, 2, {}, ""},
      {{"--bogus"}, 2, {}, ""},
      {{"stray"}, 2, {}, ""},
      {{"--version"}, 0, {}, ""},
      {{"--help"}, 0, {}, ""},
  };
  for (const Case& c : cases) {
    // The program name is prepended as argv[0], as a real command line has it.
    std::vector<const char*> argv{"lodestar-tui"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    auto parsed = parse_tui_options(static_cast<int>(argv.size()), argv.data(), out, err);
    const std::string label = argv.size() > 1 ? argv[1] : "(none)";
    EXPECT_EQ(parsed.exit_code, c.exit_code) << label << ": " << err.str();
    // find("") returns 0, so rows with an empty err_part check only the exit code.
    EXPECT_NE(err.str().find(c.err_part), std::string::npos) << label << ": " << err.str();
    // Options are expected only when the program goes on to run. --version and --help exit 0
    // without options.
    const bool runs = c.exit_code == 0 && label != "--version" && label != "--help";
    ASSERT_EQ(parsed.options.has_value(), runs) << label;
    if (runs) {
      EXPECT_EQ(parsed.options->watch, c.watch) << label;
    }
  }
}

TEST(TuiAppOptions, ConfigAndBrokerAreKeptForTheSharedStartUp) {
  // -c and --broker are passed through unchanged in the parsed options.
  const char* argv[] = {"lodestar-tui", "-c", "/tmp/x.toml", "--broker", "ibkr"};
  std::ostringstream out, err;
  auto parsed = parse_tui_options(5, argv, out, err);
  ASSERT_TRUE(parsed.options.has_value());
  EXPECT_EQ(parsed.options->config, "/tmp/x.toml");
  EXPECT_EQ(parsed.options->broker, "ibkr");

  const char* version[] = {"lodestar-tui", "--version"};
  std::ostringstream vout, verr;
  parse_tui_options(2, version, vout, verr);
  // rfind with position 0 checks that the version output starts with the program name and a space.
  EXPECT_EQ(vout.str().rfind("lodestar-tui ", 0), 0u) << vout.str();
}

}  // namespace
