/*
 * Tests the daily loss lockout and the day P/L it is judged on. `lock_due` turns a P/L, a limit
 * and a time into a dated `Lockout`, and `locked_text` and `day_text` render it for the screen.
 * `LockoutFile` stores that lock as owner-only text and refuses any text it cannot parse.
 * `day_pl_of` picks the day P/L from account metrics first, and falls back to the day's fills
 * marked at the last price.
 */
#include "trading/lockout.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trading/day_pl.hpp"

namespace lodestar::tui {
namespace {

namespace fs = std::filesystem;

TEST(Lockout, DueAtMinusTheLimitDatedInNewYork) {
  RiskSettings s;
  s.daily_loss_limit = 500;
  // 2026-12-14 03:00 UTC is still the 13th in New York.
  const std::int64_t late_evening = 1797210000000;
  EXPECT_FALSE(lock_due(s, -499.99, late_evening));
  // A default RiskSettings carries no limit, so even a loss of 10,000 never locks.
  EXPECT_FALSE(lock_due(RiskSettings{}, -10'000, late_evening));  // no limit, no lock
  // An unknown day P/L never locks, whatever the limit.
  EXPECT_FALSE(lock_due(s, std::nullopt, late_evening));
  const std::optional<Lockout> lock = lock_due(s, -512.3, late_evening);
  ASSERT_TRUE(lock);
  EXPECT_EQ(day_text(lock->day), "2026-12-13");
  // The P/L is shown with two decimals.
  EXPECT_EQ(locked_text(*lock), "LOCKED day P/L -512.30 (limit 500)");
}

TEST(Lockout, FileKeepsTheLockOwnerOnlyAndRefusesWhatItCannotRead) {
  char tmpl[] = "/tmp/lodestar-lock-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  // mkdtemp makes a unique directory. The state path beneath it is never created, so the first
  // load sees no file.
  const LockoutFile file(lockout_path(dir / "state" / "lodestar"));

  auto missing = file.load();
  // A missing file is not an error; it loads as "no lock".
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());

  const Lockout lock{20'435, -512.3, 500};
  ASSERT_TRUE(file.save(lock));
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  // Only the owner may read or write the saved lock.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = file.load();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), lock);

  // Each text is refused in turn: empty, an impossible month, a non-numeric P/L, a missing day_pl
  // line and an unknown extra key. Each refusal's error names the file path.
  for (const std::string text :
       {"", "date 2025-13-01\nday_pl -1\nlimit 5\n", "date 2025-12-01\nday_pl x\nlimit 5\n",
        "date 2025-12-01\nlimit 5\n", "date 2025-12-01\nday_pl -1\nlimit 5\nextra 1\n"}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before load
    // reads it.
    std::ofstream(file.path(), std::ios::trunc) << text;
    auto bad = file.load();
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_NE(bad.error().to_string().find(file.path().string()), std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(DayPl, MetricsFirstElseTheDaysFillsMarkedAtTheLastPrice) {
  AccountMetrics net;
  net.day_net_pl = -512.3;
  net.day_closed_pl = 1;
  AccountMetrics parts;
  parts.day_closed_pl = -100;
  parts.open_pl = -50;
  const std::vector<Fill> fills = {{"1", "o1", "AAPL", "BUY", 100, 150.00},
                                   {"2", "o2", "AAPL", "SELL", 40, 149.00},
                                   {"3", "o3", "MSFT", "SELL", 10, 300.00},
                                   {"4", "o4", "MSFT", "BUY", 10, 310.00}};
  struct Row {
    const char* name;
    std::optional<AccountMetrics> metrics;
    std::vector<Fill> fills;
    std::optional<double> last;  // AAPL's last price
    std::optional<double> want;
  };
  // Without a quote, AAPL is marked at 149. AAPL comes to -15 000 + 5 960 + 60 x 149 = -100, and
  // MSFT to -100, giving -200 in all.
  const std::vector<Row> rows = {
      {"day net P/L", net, fills, 140.0, -512.3},
      {"closed + open", parts, fills, 140.0, -150},
      // AAPL: -15 000 + 5 960 + 60 x 140 = -640; MSFT: 3 000 - 3 100 = -100
      {"fills at the last price", AccountMetrics{}, fills, 140.0, -740},
      // marked at AAPL's last fill, 149
      {"fills without a quote", std::nullopt, fills, std::nullopt, -200},
      {"nothing known", std::nullopt, {}, 140.0, std::nullopt},
  };
  for (const Row& row : rows) {
    AppState state;
    state.metrics = row.metrics;
    state.fills = row.fills;
    // Only the last price is set; the quote's other fields stay empty.
    if (row.last) state.quotes["AAPL"] = PriceQuote{"AAPL", {}, {}, row.last, {}, {}};
    const std::optional<double> got = day_pl_of(state);
    // Presence is checked first, so "nothing known" must give no value rather than zero.
    ASSERT_EQ(got.has_value(), row.want.has_value()) << row.name;
    if (got) {
      EXPECT_NEAR(*got, *row.want, 1e-6) << row.name;
    }
  }
}

}  // namespace
}  // namespace lodestar::tui
