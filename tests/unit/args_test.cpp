/*
 * Tests the command-line parser by calling parse_args with a built argv and two captured streams
 * in place of stdout and stderr. Accepted argument lists must give the expected Command record and
 * leave stderr empty. Refused lists must give no command, the expected exit code, and the expected
 * text on the right stream. A last test searches the help output for each option's name and
 * description text.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lodestar::cli {
namespace {

struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

// Prepends a program name as argv[0] so each case lists only user arguments. The c_str pointers
// stay valid because args is not changed after argv is built.
Parsed run(std::vector<std::string> args) {
  args.insert(args.begin(), "lodestar-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ParseOutcome outcome = parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(outcome), out.str(), err.str()};
}

struct Accepted {
  std::vector<std::string> args;
  Command expected;
};

// A subcommand with no config path and no broker override.
Command cmd(Subcommand sub) {
  return Command{std::nullopt, std::nullopt, std::move(sub)};
}

TEST(ParseArgs, BuildsTheCommandRecord) {
  OrderHistoryCommand all_history{"ACC1", "2024-03-04", "2024-03-05", "csv"};
  // "--" ends option parsing, so values such as -A or -5 after it are taken as positionals. A
  // quantity with leading zeros is read as decimal, so "010" gives 10, and the largest int64 value
  // is accepted.
  const std::vector<Accepted> cases = {
      {{"status"}, cmd(StatusCommand{})},
      {{"positions"}, cmd(PositionsCommand{})},
      {{"orders"}, cmd(OrdersCommand{})},
      {{"accounts"}, cmd(AccountsCommand{})},
      {{"probe-history"}, cmd(ProbeHistoryCommand{})},
      {{"-c", "x.toml", "-b", "IBKR", "status"},
       Command{"x.toml", "IBKR", StatusCommand{}}},  // --broker is checked after loading
      {{"--config=y.toml", "orders"}, Command{"y.toml", std::nullopt, OrdersCommand{}}},
      {{"order-history"}, cmd(OrderHistoryCommand{})},
      {{"order-history", "-a", "ACC1", "--from", "2024-03-04", "-t", "2024-03-05", "-o", "csv"},
       cmd(all_history)},
      {{"lookup", "AAPL", "MSFT"}, cmd(LookupCommand{{"AAPL", "MSFT"}})},
      {{"lookup", "--", "-A", "B"}, cmd(LookupCommand{{"-A", "B"}})},
      {{"locate", "destinations"}, cmd(LocateCommand{LocateDestinations{}})},
      {{"locate", "list"}, cmd(LocateCommand{LocateList{}})},
      {{"locate", "request", "AAPL", "100"}, cmd(LocateCommand{LocateRequest{"AAPL", 100, {}}})},
      {{"locate", "request", "AAPL", "0"}, cmd(LocateCommand{LocateRequest{"AAPL", 0, {}}})},
      {{"locate", "request", "AAPL", "010"}, cmd(LocateCommand{LocateRequest{"AAPL", 10, {}}})},
      {{"locate", "request", "AAPL", "--", "-5"},
       cmd(LocateCommand{LocateRequest{"AAPL", -5, {}}})},
      {{"locate", "request", "-d", "X", "--", "AAPL", "-5"},
       cmd(LocateCommand{LocateRequest{"AAPL", -5, "X"}})},
      {{"locate", "request", "AAPL", "9223372036854775807", "--destination", "ARCA"},
       cmd(LocateCommand{LocateRequest{"AAPL", INT64_MAX, "ARCA"}})},
      {{"locate", "accept", "L-1"}, cmd(LocateCommand{LocateAccept{"L-1"}})},
      {{"locate", "decline", "L-2"}, cmd(LocateCommand{LocateDecline{"L-2"}})},
  };
  // The argument list is printed with each failure so a failing case names itself. A failed ASSERT
  // still ends the whole test.
  for (const Accepted& c : cases) {
    std::string line = ::testing::PrintToString(c.args);
    Parsed r = run(c.args);
    ASSERT_TRUE(r.outcome.command.has_value()) << line << "\n" << r.err;
    EXPECT_TRUE(*r.outcome.command == c.expected) << line;
    EXPECT_EQ(r.err, "") << line;
  }
}

struct Refused {
  std::vector<std::string> args;
  int exit_code;
  std::string out_contains;  // empty: stdout must be empty
  std::string err_contains;  // empty: stderr must be empty
};

TEST(ParseArgs, HelpVersionAndUsageErrorsEndTheRun) {
  // Help and version exit with 0 and write to stdout; usage errors exit with 2 and write to
  // stderr. A quantity must be plain decimal: hex, a sign, a fraction or a value past int64 are
  // refused, and a bare -5 before "--" is rejected as not expected. Giving -o twice is refused.
  const std::vector<Refused> cases = {
      // A run without arguments shows the full help, on stderr, as a usage error.
      {{}, 2, "", "Usage: lodestar-cli [OPTIONS] SUBCOMMAND"},
      {{"--help"}, 0, "Lodestar Trader CLI", ""},
      {{"--version"}, 0, "lodestar-cli 0.9.358 (4a35bf83)\n", ""},
      {{"-V"}, 0, "0.9.358 (4a35bf83)", ""},
      {{"locate", "request", "--help"}, 0, "Quantity of shares", ""},
      {{"-c", "x.toml"}, 2, "", "a subcommand is required but one was not provided"},
      {{"bogus"}, 2, "", "the subcommand 'bogus' wasn't recognized"},
      {{"locate"}, 2, "", "Usage: lodestar-cli locate"},
      {{"locate", "request", "AAPL", "-5"}, 2, "", "not expected: -5"},
      {{"locate", "request", "AAPL"}, 2, "", "QUANTITY is required"},
      {{"locate", "request", "AAPL", "0x10"}, 2, "", "Could not convert: QUANTITY = 0x10"},
      {{"locate", "request", "AAPL", "+5"}, 2, "", "QUANTITY"},
      {{"locate", "request", "AAPL", "5.0"}, 2, "", "QUANTITY"},
      {{"locate", "request", "AAPL", "99999999999999999999"}, 2, "", "QUANTITY"},
      {{"locate", "accept"}, 2, "", "LOCATE_ID is required"},
      {{"lookup"}, 2, "", "SYMBOLS is required"},
      {{"status", "-c", "x.toml"}, 2, "", "not expected"},
      {{"status", "extra"}, 2, "", "not expected"},
      {{"order-history", "-o", "json", "-o", "csv"}, 2, "", "--output"},
  };
  for (const Refused& c : cases) {
    std::string line = ::testing::PrintToString(c.args);
    Parsed r = run(c.args);
    EXPECT_FALSE(r.outcome.command.has_value()) << line;
    EXPECT_EQ(r.outcome.exit_code, c.exit_code) << line << "\n" << r.err;
    // An empty expected text means the stream must be empty, not that it goes unchecked.
    if (c.out_contains.empty()) {
      EXPECT_EQ(r.out, "") << line;
    } else {
      EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << line << "\n" << r.out;
    }
    if (c.err_contains.empty()) {
      EXPECT_EQ(r.err, "") << line;
    } else {
      EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << line << "\n" << r.err;
    }
  }
}

TEST(ParseArgs, HelpListsEveryNameAndText) {
  Parsed top = run({"--help"});
  for (const char* text : {"-c,--config CONFIG", "Path to config file", "-b,--broker BROKER",
                           "Override broker type (dxtrade or ibkr)",
                           "Look up a symbol and show instrument info (including ETB/HTB borrow "
                           "status)",
                           "Probe trade journal and trade history endpoints (dumps raw JSON)"}) {
    EXPECT_NE(top.out.find(text), std::string::npos) << text;
  }
  // Each subcommand has its own help text, so each is fetched separately.
  Parsed history = run({"order-history", "--help"});
  for (const char* text :
       {"-a,--account ACCOUNT", "Account ID (if omitted, uses the default from config)",
        "-f,--from FROM", "Start date (YYYY-MM-DD). Defaults to today", "-t,--to TO",
        "-o,--output OUTPUT", "Output format: table (default), csv, json"}) {
    EXPECT_NE(history.out.find(text), std::string::npos) << text;
  }
  Parsed request = run({"locate", "request", "--help"});
  EXPECT_NE(request.out.find("-d,--destination DESTINATION"), std::string::npos);
  EXPECT_NE(request.out.find("Destination (use 'locate destinations' to see options). If "
                             "omitted, uses first available"),
            std::string::npos);
}

}  // namespace
}  // namespace lodestar::cli
