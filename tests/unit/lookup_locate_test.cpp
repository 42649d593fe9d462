// lookup and the locate commands against a stub session, and the text
// helpers they rely on.
#include <gtest/gtest.h>

#include <sstream>

#include "locate.hpp"
#include "lookup.hpp"
#include "stub_session.hpp"
#include "text.hpp"

namespace lodestar::cli {
namespace {

using namespace std::chrono_literals;
using testing::StreamScript;
using testing::StubSession;

// Full case mapping can turn one character into several. Input that is not valid UTF-8 gets only
// its ASCII letters raised, and its other bytes are kept as they are.
TEST(Text, UnicodeUpperUsesFullCaseMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"aapl", "AAPL"},
      {"brk.b", "BRK.B"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},                     // ß -> SS
      {"caf\xC3\xA9", "CAF\xC3\x89"},  // é -> É
      {"\xEF\xAC\x81"
       "x",
       "FIX"},  // the ﬁ ligature -> FI
      {"\xFF"
       "ab",
       "\xFF"
       "AB"},  // not UTF-8: ASCII letters only, bytes kept
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_upper(in), want) << in;
}

TEST(Text, CutNeverSplitsACharacter) {
  // The limit is in bytes, and the cut moves back to the start of any multi-byte character it
  // would split. With a limit of 3, "ab" followed by a two-byte character keeps only "ab"; a
  // four-byte character after "a" needs a limit of 5 to be kept.
  EXPECT_EQ(cut_utf8("abc", 12), "abc");
  EXPECT_EQ(cut_utf8("abcdef", 3), "abc");
  EXPECT_EQ(cut_utf8("ab\xC3\xA9", 3), "ab");  // é would be split
  EXPECT_EQ(cut_utf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(cut_utf8("a\xF0\x9F\x98\x80z", 4), "a");  // 4-byte emoji
  EXPECT_EQ(cut_utf8("a\xF0\x9F\x98\x80z", 5), "a\xF0\x9F\x98\x80");
}

TEST(Text, CsvFieldQuoting) {
  // A field is quoted only when it holds a comma, a quote, a newline or a carriage return, and
  // quotes inside it are doubled. An empty field stays empty rather than becoming a pair of
  // quotes.
  EXPECT_EQ(csv_field("plain"), "plain");
  EXPECT_EQ(csv_field(""), "");
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csv_field("cr\r"), "\"cr\r\"");
}

// Only the exact values true, 1 and Y, or false, 0 and N, are mapped. Anything else is shown with
// "(raw)", and a missing key or missing fields give "--". The last two rows show that
// easy_to_borrow gives way to either of the other two spellings.
TEST(Lookup, BorrowLine) {
  using Fields = std::map<std::string, std::string>;
  const std::pair<std::optional<Fields>, std::string> cases[] = {
      {Fields{{"EASY_TO_BORROW", "true"}}, "ETB (Easy to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "1"}}, "ETB (Easy to Borrow)"},
      {Fields{{"easyToBorrow", "Y"}}, "ETB (Easy to Borrow)"},
      {Fields{{"easy_to_borrow", "N"}}, "HTB (Hard to Borrow)"},
      {Fields{{"easyToBorrow", "false"}}, "HTB (Hard to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "0"}}, "HTB (Hard to Borrow)"},
      {Fields{{"EASY_TO_BORROW", "yes"}}, "yes (raw)"},
      {Fields{{"EASY_TO_BORROW", "TRUE"}}, "TRUE (raw)"},  // exact comparison
      // The first spelling found wins, in the fixed order.
      {Fields{{"easy_to_borrow", "Y"}, {"EASY_TO_BORROW", "N"}}, "HTB (Hard to Borrow)"},
      {Fields{{"easy_to_borrow", "N"}, {"easyToBorrow", "Y"}}, "ETB (Easy to Borrow)"},
      {Fields{{"exchange", "NASDAQ"}}, "--"},
      {std::nullopt, "--"},
  };
  for (const auto& [fields, want] : cases) {
    Instrument i;
    i.additional_fields = fields;
    // Every case expects the same padded label and a trailing newline around the value.
    EXPECT_EQ(borrow_line(i), "Borrow:      " + want + "\n");
  }
}

SymbolSuggest suggest(std::optional<std::string> symbol) {
  SymbolSuggest s;
  s.symbol = std::move(symbol);
  return s;
}

// run_lookup upper-cases each query, searches it, and asks for instrument info only when the
// search found something. A failure is written to err for that symbol alone, and the exit code
// stays 0.
TEST(Lookup, BlocksPerSymbolAndFailuresPerSymbol) {
  StubSession s;
  // Search stub: full data for AAPL, no results for NONE, an HTTP error for DOWN, and otherwise
  // one suggestion with no symbol.
  s.handle->on_search = [](const std::string& q) -> Result<std::vector<SymbolSuggest>> {
    if (q == "AAPL") {
      SymbolSuggest a = suggest("AAPL");
      a.description = "Apple Inc.";
      a.instrument_type = "STOCK";
      a.exchange = "NASDAQ";
      return std::vector<SymbolSuggest>{a, suggest("AAPL.X")};
    }
    if (q == "NONE") return std::vector<SymbolSuggest>{};
    if (q == "DOWN") return Error::http("search_symbol HTTP 500 boom");
    return std::vector<SymbolSuggest>{suggest(std::nullopt)};
  };
  // Info stub: fails for NOINFO, fills the printed fields for AAPL, and gives an empty instrument
  // for anything else.
  s.handle->on_info = [](const std::string& q) -> Result<Instrument> {
    if (q == "NOINFO") return Error::http("get_instrument_info HTTP 404 x");
    Instrument i;
    if (q == "AAPL") {
      i.additional_fields = std::map<std::string, std::string>{{"easyToBorrow", "Y"}};
      i.quantity_increment = 1;
      i.price_increment = 0.01;
      i.multiplier = 100;
      i.open = false;
    }
    return i;
  };
  std::ostringstream out, err;
  EXPECT_EQ(run_lookup(*s.handle,
                       {"aapl", "none", "down", "noinfo",
                        "stra\xC3\x9F"
                        "e"},
                       out, err),
            0);
  // Only the first suggestion's fields are shown, and lines for absent fields are left out. A
  // blank line separates the queries, so NONE and DOWN, which write nothing to out, still leave
  // one blank line each. STRASSE shows only its header and Borrow line.
  EXPECT_EQ(out.str(),
            "=== AAPL ===\n"
            "Description: Apple Inc.\n"
            "Type:        STOCK\n"
            "Exchange:    NASDAQ\n"
            "Borrow:      ETB (Easy to Borrow)\n"
            "Qty Incr:    1\n"
            "Price Incr:  0.01\n"
            "Multiplier:  100\n"
            "Market Open: No\n"
            "\n\n\n"
            "=== NOINFO ===\n"
            "\n"
            "=== STRASSE ===\n"
            "Borrow:      --\n");
  EXPECT_EQ(err.str(),
            "No results for 'NONE'\n"
            "Symbol search failed for 'DOWN': HTTP error: search_symbol HTTP 500 boom\n"
            "Instrument info failed for 'NOINFO': HTTP error: get_instrument_info HTTP 404 x\n");
  // Instrument info is asked for the upper-cased query, not the suggestion's symbol.
  EXPECT_EQ(
      s.handle->calls,
      (std::vector<std::string>{"search AAPL", "info AAPL", "search NONE", "search DOWN",
                                "search NOINFO", "info NOINFO", "search STRASSE", "info STRASSE"}));
}

ShortLocateRequest locate(std::string id, std::string symbol, std::int64_t quantity,
                          ShortLocateStatus status, bool quoted) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.requested_quantity = quantity;
  r.status = status;
  if (quoted)
    r.quote = ShortLocateQuote{quantity, 0.0125, 0.0125 * quantity, "2024-03-04T16:00:00Z"};
  return r;
}

TEST(LocateLists, DestinationsAndRequests) {
  AppState state;
  EXPECT_EQ(render_locate_destinations(state), "No short locate destinations available.\n");
  EXPECT_EQ(render_locate_list(state), "No short locate requests.\n");

  state.short_locate_destinations = {"LOCATE-A", "LOCATE-B"};
  EXPECT_EQ(render_locate_destinations(state),
            "=== Short Locate Destinations ===\n  LOCATE-A\n  LOCATE-B\n");

  // IDs are cut to 12 bytes without splitting a character. REQ-0123456789abc becomes REQ-01234567,
  // and seven two-byte characters become six.
  state.short_locates = {locate("7001", "GME", 200, ShortLocateStatus::Quoted, true),
                         locate("REQ-0123456789abc", "TSLA", 50, ShortLocateStatus::Pending, false),
                         locate("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "X", 1,
                                ShortLocateStatus::Failed, false)};
  // Rows without a quote show "--" in the three quote columns.
  EXPECT_EQ(render_locate_list(state),
            "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n" +
                std::string(76, '-') +
                "\n"
                "7001         GME           200     Quoted          200       0.0125       2.50\n"
                "REQ-01234567 TSLA           50    Pending           --           --         --\n"
                // Twelve bytes are six "é"; fmt pads by characters.
                "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9       X               1     "
                "Failed           --           --         --\n");
}

struct Outcome {
  int code = 0;
  std::string out, err;
};

// Captures run_locate's exit code and both streams. The session is moved in, and wait limits how
// long the command waits for an answer.
Outcome run(BrokerSession session, LocateCommand command, std::chrono::milliseconds wait = 5s) {
  std::ostringstream out, err;
  Outcome r;
  r.code = run_locate(std::move(session), command, out, err, wait);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// No destination by default, which makes run_locate pick one from the session's list.
LocateCommand request(std::string symbol, std::int64_t quantity,
                      std::optional<std::string> destination = std::nullopt) {
  return LocateCommand{LocateRequest{std::move(symbol), quantity, std::move(destination)}};
}

// Updates queued before the request, and updates for other symbols, are passed over. The first
// update after the request whose symbol matches in any letter case is the answer, so the later
// Failed update for GME is never used.
TEST(LocateRequest, AnsweredByTheUpdateForItsSymbolInAnyLetterCase) {
  StubSession s;
  s.state.short_locate_destinations = {"LOCATE-A", "LOCATE-B"};
  StreamScript script;
  script.queued = {
      event::ShortLocateUpdated{locate("1", "GME", 5, ShortLocateStatus::Quoted, true)}};
  script.after_request = {
      event::ShortLocateUpdated{locate("2", "AMC", 10, ShortLocateStatus::Quoted, true)},
      event::OrdersSnapshot{},
      event::ShortLocateUpdated{
          locate("REQ-0123456789abc", "gme", 100, ShortLocateStatus::Quoted, true)},
      event::ShortLocateUpdated{locate("4", "GME", 100, ShortLocateStatus::Failed, false)}};
  // The symbol is upper-cased for the request. With no destination given, the first in the list,
  // LOCATE-A, is used.
  const Outcome r = run(s.make(std::move(script)), request("gme", 100));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(s.handle->calls, std::vector<std::string>{"locate GME 100 LOCATE-A"});
  EXPECT_EQ(r.err,
            "Using destination: LOCATE-A\n"
            "Requesting short locate: GME x 100 shares via LOCATE-A...\n"
            "Waiting for quote (up to 30s)...\n");
  // The symbol shows the update's spelling, gme, not the request's. The total is 0.0125 × 100 =
  // 1.25.
  EXPECT_EQ(r.out,
            "=== Short Locate Result ===\n"
            "ID:          REQ-0123456789abc\n"
            "Symbol:      gme\n"
            "Requested:   100 shares\n"
            "Status:      Quoted\n"
            "Available:   100 shares\n"
            "Rate/Share:  $0.0125\n"
            "Total Cost:  $1.25\n"
            "Expires:     2024-03-04T16:00:00Z\n"
            "\n"
            "To accept:  lodestar-cli locate accept REQ-0123456789abc\n"
            "To decline: lodestar-cli locate decline REQ-0123456789abc\n");
}

TEST(LocateRequest, ResultWithoutQuoteHasFourLines) {
  StubSession s;
  StreamScript script;
  script.after_request = {
      event::ShortLocateUpdated{locate("9", "GME", 100, ShortLocateStatus::Pending, false)}};
  const Outcome r = run(s.make(std::move(script)), request("GME", 100, "LOCATE-B"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "=== Short Locate Result ===\n"
            "ID:          9\n"
            "Symbol:      GME\n"
            "Requested:   100 shares\n"
            "Status:      Pending\n");
  // A given destination is used as typed, without the "Using" line.
  EXPECT_EQ(r.err.rfind("Requesting short locate: GME x 100 shares via LOCATE-B...\n", 0), 0u);
}

TEST(LocateRequest, EndsWithoutAnswer) {
  {
    StubSession s;
    StreamScript script;
    script.after_request = {
        event::ShortLocateUpdated{locate("2", "AMC", 10, ShortLocateStatus::Quoted, true)}};
    // Only an unrelated update arrives, so after 100 ms the command ends with a timeout message
    // and still exits 0.
    const Outcome r = run(s.make(std::move(script)), request("GME", 1, "D"), 100ms);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    // Everything after the last "..." line is the outcome line.
    EXPECT_EQ(r.err.substr(r.err.rfind("...\n") + 4), "Timed out waiting for locate quote.\n");
  }
  {
    StubSession s;
    StreamScript script;
    // close ends the stream, and the command reports the disconnect with exit code 0.
    script.close = true;
    const Outcome r = run(s.make(std::move(script)), request("GME", 1, "D"), 30s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.substr(r.err.rfind("...\n") + 4), "WS disconnected.\n");
  }
}

TEST(LocateRequest, RefusalsBeforeAndAtTheRequest) {
  struct Case {
    LocateCommand command;
    bool destinations;
    bool request_fails;
    std::string err_tail;
    bool requested;
  };
  const Case cases[] = {
      {request("GME", 0, "D"), true, false, "Quantity must be a positive number.\n", false},
      {request("GME", -5, "D"), true, false, "Quantity must be a positive number.\n", false},
      {request("GME", 5), false, false,
       "No short locate destinations available. Cannot submit request.\n", false},
      {request("GME", 5, "D"), false, true,
       "Requesting short locate: GME x 5 shares via D...\nRequest failed: HTTP error: REJECTED: "
       "Short locate for GME rejected by broker (E1)\n",
       true},
  };
  // A fresh stub for each case, so the calls from one case do not carry into the next.
  for (const auto& c : cases) {
    StubSession s;
    if (c.destinations) s.state.short_locate_destinations = {"LOCATE-A"};
    if (c.request_fails) {
      s.handle->on_request = [] {
        return Status(Error::http("REJECTED: Short locate for GME rejected by broker (E1)"));
      };
    }
    const Outcome r = run(s.make(), c.command);
    EXPECT_EQ(r.code, 1) << c.err_tail;
    EXPECT_EQ(r.err, c.err_tail);
    // calls is empty exactly when no request reached the handle.
    EXPECT_EQ(s.handle->calls.empty(), !c.requested) << c.err_tail;
  }
}

// The id is passed on untouched, leading space included: " id 7" gives "accept  id 7" with two
// spaces. A failure exits 1 with the reason on err; a success exits 0 with one line on out.
TEST(LocateAnswer, AcceptAndDeclineWithTheIdAsTyped) {
  StubSession s;
  s.handle->on_decline = [](auto&) {
    return Status(Error::http("Short locate decline rejected: expired"));
  };
  const Outcome accepted = run(s.make(), LocateCommand{LocateAccept{" id 7"}});
  EXPECT_EQ(accepted.code, 0);
  EXPECT_EQ(accepted.out, "Locate  id 7 accepted.\n");
  const Outcome declined = run(s.make(), LocateCommand{LocateDecline{"7001"}});
  EXPECT_EQ(declined.code, 1);
  EXPECT_EQ(declined.out, "");
  EXPECT_EQ(declined.err,
            "Failed to decline locate 7001: HTTP error: Short locate decline rejected: expired\n");
  EXPECT_EQ(s.handle->calls, (std::vector<std::string>{"accept  id 7", "decline 7001"}));

  // A second stub where accept is refused shows that decline still succeeds on its own.
  StubSession t;
  t.handle->on_accept = [](auto&) { return Status(Error::http("Short locate not supported")); };
  const Outcome refused = run(t.make(), LocateCommand{LocateAccept{"1"}});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Failed to accept locate 1: HTTP error: Short locate not supported\n");
  const Outcome declined_ok = run(t.make(), LocateCommand{LocateDecline{"1"}});
  EXPECT_EQ(declined_ok.out, "Locate 1 declined.\n");
}

}  // namespace
}  // namespace lodestar::cli
