// The watch list's room on its own: what the list, the focus and `/` return
// as effects (messages, look-ups, subscription jobs), with no worker and no app.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "watch/watch_room.hpp"

namespace lodestar::tui {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> texts(const Effects& fx) {
  std::vector<std::string> out;
  for (const Message& m : fx.messages) out.push_back(m.text);
  return out;
}

struct Room {
  Room()
      : dir(fs::temp_directory_path() / ("lodestar-watch-room-" + std::to_string(::getpid()))),
        room({"MSFT"}, dir / "watchlist", "") {
    fs::remove_all(dir);
    model.state = &state;
  }
  ~Room() { fs::remove_all(dir); }

  fs::path dir;
  AppState state;
  ScreenModel model;
  WatchRoom room;
};

TEST(TuiWatchRoom, NewSessionFocusesTheFirstSymbolAndAsksEachSubscriptionOnce) {
  Room r;
  EXPECT_TRUE(r.room.load(0).messages.empty());  // no file yet: an empty list
  const Effects first = r.room.new_session(r.model, true);
  EXPECT_EQ(r.model.focused_symbol, "MSFT");
  EXPECT_EQ(first.look_ups, std::vector<std::string>{"MSFT"});
  ASSERT_EQ(first.jobs.size(), 2u);  // the book of the focus, the quotes of the list
  EXPECT_EQ(first.jobs[1].failure, "quote subscription failed: ");
  // Nothing new listed: nothing asked again.
  EXPECT_TRUE(r.room.rebuild(r.model, true).jobs.empty());
  // A focus on the same symbol is no move; a move asks the new book and its instrument.
  EXPECT_TRUE(r.room.focus(r.model, "MSFT", true).empty());
  const Effects moved = r.room.focus(r.model, "AAPL", true);
  EXPECT_EQ(moved.look_ups, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(moved.jobs.size(), 1u);
  // Disconnected: the focus moves on the screen, nothing goes out.
  EXPECT_TRUE(r.room.focus(r.model, "MSFT", false).empty());
  EXPECT_EQ(r.model.focused_symbol, "MSFT");
}

TEST(TuiWatchRoom, AddedSymbolWaitsForItsLookUpThenIsListedAndSaved) {
  Room r;
  (void)r.room.load(0);
  (void)r.room.new_session(r.model, true);
  struct Case {
    const char* symbol;
    bool connected;
    const char* said;
  };
  const Case refusals[] = {
      {"BAD SYMBOL", true, "not a symbol: BAD SYMBOL"},
      {"MSFT", true, "MSFT is already in the watch list"},
      {"NVDA", false, "not connected: cannot look up NVDA"},
  };
  for (const Case& c : refusals) {
    const Effects fx = r.room.add(r.model, c.symbol, c.connected, 0);
    EXPECT_EQ(texts(fx), std::vector<std::string>{c.said}) << c.symbol;
    EXPECT_TRUE(fx.look_ups.empty()) << c.symbol;
  }

  const Effects asked = r.room.add(r.model, "NVDA", true, 0);
  EXPECT_EQ(texts(asked), std::vector<std::string>{"looking up NVDA..."});
  EXPECT_EQ(asked.look_ups, std::vector<std::string>{"NVDA"});
  EXPECT_FALSE(r.model.watch.contains("NVDA"));  // not before the broker knows it

  // A look-up nobody added for (a focus, a hotkey) changes nothing here.
  EXPECT_TRUE(r.room.instrument_arrived(r.model, "TSLA", Instrument{}, true, 0).empty());

  const Effects added = r.room.instrument_arrived(r.model, "NVDA", Instrument{}, true, 0);
  EXPECT_EQ(texts(added), std::vector<std::string>{"NVDA added"});
  EXPECT_TRUE(r.model.watch.contains("NVDA"));
  EXPECT_EQ(added.jobs.size(), 1u);  // the quotes, NVDA included
  WatchListFile file(r.dir / "watchlist");
  EXPECT_EQ(file.load().value(), std::vector<std::string>{"NVDA"});

  // A symbol the broker does not know is told and not listed.
  (void)r.room.add(r.model, "NOPE", true, 0);
  const Effects refused =
      r.room.instrument_arrived(r.model, "NOPE", Error::io("unknown symbol"), true, 0);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_EQ(refused.messages[0].kind, MessageKind::Error);
  EXPECT_FALSE(r.model.watch.contains("NOPE"));
}

}  // namespace
}  // namespace lodestar::tui
